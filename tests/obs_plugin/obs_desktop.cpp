/*
 * Drives an X display for the OBS tests. Most helpers run xdotool and parse its standard output
 * lines. Screenshots go through ffmpeg's x11grab into a PNG under the test program's folder.
 * popups_shown asks the X server directly over an xcb connection the caller owns. Waits poll with
 * short sleeps up to a deadline. pick_last_menu_entry combines main_window, focus, popups_shown,
 * screenshot and wait_for_window into one keyboard menu pick, tried up to three times.
 */
#include "tests/obs_plugin/obs_desktop.h"
#include "tests/support/media_fixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <QThread>

#include <cstdlib>

namespace vesk::test {

QStringList xdotool(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    // A run that takes over 10 s yields an empty list, which callers cannot tell from "no match".
    if (!p.waitForFinished(10000))
        return {};
    // Empty lines are skipped, so no output gives an empty list.
    return QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList wait_for_window(const QString& pattern, int count, int timeout_ms)
{
    QElapsedTimer t;
    t.start();
    QStringList found;
    do {
        found = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                         QStringLiteral("--name"), pattern});
        // With count 2 the loop stops once two or more windows match; with count 0 it stops only
        // when none match, so a window that stays open makes it wait the full timeout and return
        // that window.
        if (found.size() >= count && (count > 0 || found.isEmpty()))
            break;
        // Blocks this thread without processing Qt events.
        QThread::msleep(100);
    } while (t.elapsed() < timeout_ms);
    return found;
}

QImage screenshot(const QString& name, bool with_pointer)
{
    // Sub-folders named in `name` are created so that ffmpeg can write the file.
    const QString png = QDir(QCoreApplication::applicationDirPath()).filePath(name);
    QDir().mkpath(QFileInfo(png).absolutePath());
    run_tool(QStringLiteral("ffmpeg"),
             {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
              QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("x11grab"),
              QStringLiteral("-draw_mouse"), with_pointer ? QStringLiteral("1") : QStringLiteral("0"),
              QStringLiteral("-i"), qEnvironmentVariable("DISPLAY"), QStringLiteral("-frames:v"),
              QStringLiteral("1"), png});
    return QImage(png);
}

bool screenshot_until(const QString& name, const std::function<bool(const QImage&)>& shows,
                      int timeout_ms, QImage* last)
{
    QElapsedTimer t;
    t.start();
    for (;;) {
        // Every shot overwrites the same file, so only the last one stays on disk.
        const QImage shot = screenshot(name);
        if (last)
            *last = shot;
        if (shows(shot))
            return true;
        // The deadline is checked after the test, so even a timeout of 0 examines one screenshot.
        if (t.elapsed() >= timeout_ms)
            return false;
        // Unlike the sleeps elsewhere in this file, qWait processes events, so the test's own Qt
        // objects keep working between shots.
        QTest::qWait(100);
    }
}

QRect window_rect(const QString& window)
{
    // The order of xdotool's lines does not matter: moveLeft/moveTop keep the size and
    // setWidth/setHeight keep the position. Missing keys leave those fields at their defaults.
    QRect r;
    for (const QString& line :
         xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window})) {
        // "WIDTH=320" gives "320".
        const QString value = line.section(QLatin1Char('='), 1);
        if (line.startsWith(QStringLiteral("X=")))
            r.moveLeft(value.toInt());
        else if (line.startsWith(QStringLiteral("Y=")))
            r.moveTop(value.toInt());
        else if (line.startsWith(QStringLiteral("WIDTH=")))
            r.setWidth(value.toInt());
        else if (line.startsWith(QStringLiteral("HEIGHT=")))
            r.setHeight(value.toInt());
    }
    return r;
}

void click_at(QPoint p)
{
    xdotool({QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y()),
             QStringLiteral("click"), QStringLiteral("1")});
}

QString main_window()
{
    // The first visible window whose title starts with "OBS ", or an empty string when there is
    // none.
    return xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                    QStringLiteral("--name"), QStringLiteral("^OBS ")})
        .value(0);
}

bool focus(const QString& window)
{
    // Up to 20 tries 100 ms apart, plus the time xdotool itself takes.
    for (int attempt = 0; attempt < 20; ++attempt) {
        xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
        // The window id that getwindowfocus prints decides success; windowfocus alone is not
        // trusted.
        if (xdotool({QStringLiteral("getwindowfocus")}).value(0) == window)
            return true;
        QThread::msleep(100);
    }
    return false;
}

int popups_shown(xcb_connection_t* x)
{
    int n = 0;
    // Uses the root window of the first screen only.
    const xcb_window_t root_win = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
    auto* tree = xcb_query_tree_reply(x, xcb_query_tree(x, root_win), nullptr);
    // A failed query counts as no popups.
    if (!tree)
        return 0;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
        auto* a = xcb_get_window_attributes_reply(x, xcb_get_window_attributes(x, children[i]),
                                                  nullptr);
        // The bool adds 0 or 1; only mapped, viewable override-redirect children count.
        // free(nullptr) is harmless when a reply failed.
        n += a && a->override_redirect && a->map_state == XCB_MAP_STATE_VIEWABLE;
        free(a);
    }
    // xcb replies are allocated with malloc and must be freed by the caller.
    free(tree);
    return n;
}

bool act_until(const char* what, const std::function<bool()>& act,
               const std::function<bool()>& done, int timeout_ms)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0)
            qInfo("%s changed nothing in %d ms: once more", what, timeout_ms);
        // When `act` refuses, `done` is checked once without waiting, and no further tries follow.
        if (!act())
            return done();
        QElapsedTimer t;
        t.start();
        for (;;) {
            if (done())
                return true;
            // On timeout the loop leaves the inner wait, and the next attempt acts again.
            if (t.elapsed() >= timeout_ms)
                break;
            QThread::msleep(100);
        }
    }
    return false;
}

QStringList pick_last_menu_entry(xcb_connection_t* x, const QString& mnemonic,
                                 const QString& expected, const QString& shot)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Without a window manager the main window gets the focus back by hand.
        const QString main = main_window();
        // A missing or unfocusable main window uses up one of the three attempts.
        if (main.isEmpty() || !focus(main))
            continue;
        // The count before the key press is the baseline, so a popup already open (a tooltip, say)
        // is not taken for the menu.
        const int before = popups_shown(x);
        xdotool({QStringLiteral("key"), QStringLiteral("alt+") + mnemonic});
        QElapsedTimer t;
        t.start();
        // Waits up to 10 s for at least one more popup than before.
        while (popups_shown(x) <= before && t.elapsed() < 10000)
            QThread::msleep(50);
        if (popups_shown(x) <= before)
            continue;
        // A short pause before the screenshot and the keys, after the menu has appeared.
        QThread::msleep(100);
        if (!shot.isEmpty())
            screenshot(shot);
        // One Up from the menu's starting highlight selects its last entry, which Return then
        // activates.
        xdotool({QStringLiteral("key"), QStringLiteral("Up")});
        QThread::msleep(100);
        xdotool({QStringLiteral("key"), QStringLiteral("Return")});
        // Waits with wait_for_window's default timeout for one window titled `expected`.
        const QStringList found = wait_for_window(expected, 1);
        if (!found.isEmpty())
            return found;
        // Escape closes the menu if it is still open, so the next attempt starts from the main
        // window.
        xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    }
    return {};
}

} // namespace vesk::test
