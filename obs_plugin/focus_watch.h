#pragma once
// Keeps OBS's keys going to the window the X server gives them to, for as long as the
// plug-in is loaded.
//
// Qt on X11 sends every key to the window it last heard was focused, whichever window
// the server names in the key event, and it hears of focus changes only through
// FocusIn and FocusOut. OBS 29 renders its previews over Qt's own X connection and,
// before every swap, throws away each X event still queued there. When its graphics
// thread wins the race for a focus change (likely on a busy machine), the server has
// the focus on one window while Qt goes on sending the keys to another: after a click
// into OBS's main window, typing still lands in our editor; after a click on the dock,
// Space still goes to the main window. Focusing the window again changes nothing the
// server would report, so Qt never learns. Moving the focus off it and back does.

#include <QObject>
#include <QTimer>

namespace vesk::obs_bridge {

// What the watch does after each check, from what it saw on the checks before: it
// acts on a window only once Qt has disagreed with the server about it on two checks
// in a row, focuses it again at most three times, and then gives up on it (once)
// until the focus moves or Qt agrees.
struct FocusRepairs
{
    enum class Step { nothing, focus_again, give_up };

    // `focus` is the window the server has the focus on (0 for none); `keys_go_elsewhere`
    // whether Qt sends the keys to another window meanwhile.
    Step after_check(unsigned long focus, bool keys_go_elsewhere);

private:
    unsigned long window_ = 0;
    int disagreeing_checks_ = 0;
    int repairs_ = 0;
};

// Checks once a second, while it exists, whether the X server has the keyboard focus on
// a window of this process that Qt does not send the keys to, and if so focuses that
// window again (see FocusRepairs). It leaves alone a window that is not drawn, one that
// takes no focus, one that a modal window blocks, and everything while a menu or list
// is open. Only where OBS draws on X11; elsewhere it does nothing.
class FocusWatch : public QObject
{
public:
    explicit FocusWatch(QObject* parent = nullptr);

private:
    void check();

    QTimer timer_;
    FocusRepairs repairs_;
};

} // namespace vesk::obs_bridge
