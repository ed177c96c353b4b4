// Inside OBS on X11, the keys go to the window the X server has the focus on, even when
// Qt never heard that the focus moved there (OBS took the news off Qt's connection):
// a window just shown as well as one shown long before. Where Qt and the server agree,
// or a menu holds the keys, the watch moves nothing; and it gives up on a window it
// cannot mend rather than pull the focus about for ever.

#include "obs_plugin/focus_watch.h"
#include "platform/qt_compat.h"
#include "tests/obs_plugin/obs_x11_stand_in.h"
#include "tests/support/test_env.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

#undef FocusIn
#undef FocusOut

using namespace vesk::obs_bridge;

namespace {

// Sees the focus notifications on Qt's connection before Qt reads them. While armed,
// it takes them away, as OBS's graphics thread does when it wins the race for them;
// otherwise it counts those a focus change makes (not those of a keyboard grab).
class FocusNews : public QAbstractNativeEventFilter
{
public:
    bool armed = false;
    xcb_window_t last_focus_in = 0;
    int changes_seen = 0;

    bool nativeEventFilter(const QByteArray& type, void* message,
                           vesk::compat::native_event_result*) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        const int kind = event->response_type & ~0x80;
        if (kind != XCB_FOCUS_IN && kind != XCB_FOCUS_OUT)
            return false;
        const auto* focus = reinterpret_cast<const xcb_focus_in_event_t*>(event);
        if (kind == XCB_FOCUS_IN)
            last_focus_in = focus->event;
        if (focus->mode != XCB_NOTIFY_MODE_GRAB && focus->mode != XCB_NOTIFY_MODE_UNGRAB)
            ++changes_seen;
        return armed;
    }
};

// Checks as a string: a letter names the window the server has the focus on, in
// capitals while Qt sends the keys elsewhere; '-' is no window.
QString steps_after(const QString& checks)
{
    FocusRepairs repairs;
    QString steps;
    for (const QChar c : checks) {
        const unsigned long focus = c == QLatin1Char('-') ? 0 : c.toLower().unicode();
        switch (repairs.after_check(focus, c.isUpper())) {
        case FocusRepairs::Step::nothing:
            steps += QLatin1Char('.');
            break;
        case FocusRepairs::Step::focus_again:
            steps += QLatin1Char('F');
            break;
        case FocusRepairs::Step::give_up:
            steps += QLatin1Char('G');
            break;
        }
    }
    return steps;
}

} // namespace

class TestFocusWatch : public QObject
{
    Q_OBJECT

    Display* display_ = nullptr;

    Window focus_on_server() const
    {
        Window focused = 0;
        int revert = 0;
        XGetInputFocus(display_, &focused, &revert);
        return focused;
    }

    // A key pressed on the real keyboard, through the XTest extension.
    void press(KeySym sym)
    {
        const KeyCode code = XKeysymToKeycode(display_, sym);
        XTestFakeKeyEvent(display_, code, True, CurrentTime);
        XTestFakeKeyEvent(display_, code, False, CurrentTime);
        XFlush(display_);
    }

    static void show_window(QWidget& w, const char* title)
    {
        w.setWindowTitle(QString::fromLatin1(title));
        w.resize(280, 180);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
    }

    // Focuses `w` as the person would, for Qt and for the server alike.
    static void focus(QWidget& w)
    {
        w.activateWindow();
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::focusWindow(), w.windowHandle(), 30000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs an X server");
        display_ = vesk::test::open_obs_x11_stand_in();
        QVERIFY(display_);
    }

    void cleanupTestCase()
    {
        if (display_)
            XCloseDisplay(display_);
    }

    void repairs_follow_the_checks_data()
    {
        QTest::addColumn<QString>("checks");
        QTest::addColumn<QString>("steps");
        const auto row = [](const char* name, const char* checks, const char* steps) {
            QTest::newRow(name) << QString::fromLatin1(checks) << QString::fromLatin1(steps);
        };
        row("one odd check", "Aa", "..");
        row("two in a row", "AA", ".F");
        row("three tries, then giving up once", "AAAAAAAAAAAA", ".F.F.F.G....");
        row("agreement in between starts over", "AaAAaA", "...F..");
        row("another window starts over", "ABBAA", "..F.F");
        row("agreement after giving up starts over", "AAAAAAAAaAA", ".F.F.F.G..F");
        row("no window focused", "-----", ".....");
    }

    void repairs_follow_the_checks()
    {
        QFETCH(QString, checks);
        QFETCH(QString, steps);
        QCOMPARE(steps_after(checks), steps);
    }

    void keys_follow_a_focus_change_qt_never_saw_data()
    {
        QTest::addColumn<bool>("just_shown");
        QTest::newRow("a dialog just shown") << true;
        QTest::newRow("a window shown long before") << false;
    }

    void keys_follow_a_focus_change_qt_never_saw()
    {
        QFETCH(bool, just_shown);
        QWidget main;
        QDialog dialog;
        QSignalSpy closed(&dialog, &QDialog::rejected);
        if (!just_shown)
            show_window(dialog, "Shown before");
        show_window(main, "Main");
        focus(main);
        if (QTest::currentTestFailed())
            return;

        FocusNews news;
        qApp->installNativeEventFilter(&news);
        news.armed = true;
        if (just_shown) {
            show_window(dialog, "Just shown");
            dialog.activateWindow();
        } else {
            // As a click into it under a window manager would.
            XSetInputFocus(display_, static_cast<Window>(dialog.winId()), RevertToParent,
                           CurrentTime);
            XFlush(display_);
        }
        // What the lost notifications leave behind: the server has the focus on the
        // dialog, and Qt sends the keys to the main window still.
        const auto id = static_cast<Window>(dialog.winId());
        QTRY_VERIFY_WITH_TIMEOUT(focus_on_server() == id && news.last_focus_in == id, 30000);
        news.armed = false;
        qApp->removeNativeEventFilter(&news);
        QCOMPARE(QGuiApplication::focusWindow(), main.windowHandle());

        FocusWatch watch;
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::focusWindow(), dialog.windowHandle(), 30000);
        QCOMPARE(focus_on_server(), id);
        // And the person's Escape closes it.
        press(XK_Escape);
        QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, 30000);
    }

    void agreed_focus_and_open_menus_are_left_alone_data()
    {
        QTest::addColumn<bool>("menu_open");
        QTest::newRow("focus agreed") << false;
        QTest::newRow("a menu open") << true;
    }

    void agreed_focus_and_open_menus_are_left_alone()
    {
        QFETCH(bool, menu_open);
        QWidget other;
        QWidget main;
        show_window(other, "Other");
        show_window(main, "Main");
        focus(main);
        QMenu menu(&main);
        menu.addAction(QStringLiteral("First"));
        menu.addAction(QStringLiteral("Second"));
        if (menu_open) {
            menu.popup(main.mapToGlobal(QPoint(20, 20)));
            QVERIFY(QTest::qWaitForWindowExposed(&menu, 30000));
            QTRY_COMPARE_WITH_TIMEOUT(QApplication::activePopupWidget(),
                                      static_cast<QWidget*>(&menu), 30000);
            // Qt sends the keys to the menu, while the server keeps the focus on the
            // main window beneath it.
            QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::focusWindow(), menu.windowHandle(), 30000);
        }
        if (QTest::currentTestFailed())
            return;
        QWindow* const focused = QGuiApplication::focusWindow();
        const Window on_server = focus_on_server();

        FocusNews news;
        qApp->installNativeEventFilter(&news);
        FocusWatch watch;
        // Past two chances to act (it acts after two checks a second apart).
        QTest::qWait(5000);
        qApp->removeNativeEventFilter(&news);
        QCOMPARE(news.changes_seen, 0);
        QCOMPARE(QGuiApplication::focusWindow(), focused);
        QCOMPARE(focus_on_server(), on_server);
        QCOMPARE(menu.isVisible(), menu_open);
    }
};

VESK_TEST_GUI_MAIN(TestFocusWatch)
#include "test_focus_watch.moc"
