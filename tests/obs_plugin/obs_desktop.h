#pragma once
// A person's hands and eyes on the X display a real OBS runs on: xdotool for keys,
// clicks and windows, ffmpeg's x11grab for screenshots. Every wait polls for what a
// person waits for (a window, a menu) instead of sleeping a guessed time.

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

#include <xcb/xcb.h>

#include <functional>

namespace vesk::test {

// Runs xdotool on this display; its output lines.
QStringList xdotool(const QStringList& args);

// The visible windows whose title matches `pattern`, once there are `count` (or, for
// `count` 0, once there are none).
QStringList wait_for_window(const QString& pattern, int count, int timeout_ms = 30000);

// The whole X screen as ffmpeg's x11grab sees it, kept as `name` (relative to the test
// program's folder; folders in it are made); the mouse pointer drawn in when
// `with_pointer`.
QImage screenshot(const QString& name, bool with_pointer = true);

// Takes screenshots (each kept as `name`) until one `shows` what is waited for, for up
// to `timeout_ms` of real time; whether one did. The last one taken is left in `last`.
// QTRY_* counts its polls rather than the time, and a screenshot takes a good part of a
// second on a loaded machine, so a 30 s QTRY around one would wait a quarter of an hour.
bool screenshot_until(const QString& name, const std::function<bool(const QImage&)>& shows,
                      int timeout_ms, QImage* last = nullptr);

// A window's place and size on the screen.
QRect window_rect(const QString& window);

void click_at(QPoint p);

// OBS's main window.
QString main_window();

// Focuses `window` and waits until X says it has the keyboard focus.
bool focus(const QString& window);

// Mapped override-redirect windows on the screen: Qt's open menus (and tooltips).
int popups_shown(xcb_connection_t* x);

// A person's action inside OBS, done again when nothing comes of it: `act`, then up to
// `timeout_ms` until `done` holds; at most three times, each repeat logged with `what`.
// OBS 29's graphics thread throws away the X events it finds queued on Qt's connection
// before each swap, so now and then a key or a click never reaches the window (more
// often on a busy machine), and a person who sees nothing happen does it again. `act`
// must be harmless when the last one was only slow: it returns false where it cannot
// act safely, which ends the tries.
bool act_until(const char* what, const std::function<bool()>& act,
               const std::function<bool()>& done, int timeout_ms = 10000);

// Opens a menu of OBS's main window by its mnemonic and picks its last entry, as a
// person does by keyboard; the windows titled `expected` it opened. Waits for each
// step instead of guessing how long a loaded machine takes; a menu that did not open
// is tried again. The open menu is kept as the screenshot `shot`, if named.
QStringList pick_last_menu_entry(xcb_connection_t* x, const QString& mnemonic,
                                 const QString& expected, const QString& shot = {});

} // namespace vesk::test
