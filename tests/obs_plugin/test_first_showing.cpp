// A window the plug-in shows inside OBS on X11, which Qt never saw mapped (OBS took the
// notification off Qt's connection), is mapped again and drawn; a window that is meant
// to be off screen stays off. One that Qt never saw focused gets its keys; one the
// person has left for another keeps no focus.

#include "obs_plugin/first_showing.h"
#include "platform/qt_compat.h"
#include "tests/support/test_env.h"

#include <obs-nix-platform.h>
#include <obs.h>

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QDialog>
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

// While armed, takes the focus notifications off Qt's connection before Qt reads them,
// as OBS's graphics thread does when it wins the race for them.
class FocusNewsThief : public QAbstractNativeEventFilter
{
public:
    bool armed = false;
    xcb_window_t last_focus_in = 0;

    bool nativeEventFilter(const QByteArray& type, void* message,
                           vesk::compat::native_event_result*) override
    {
        if (!armed || type != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        const int kind = event->response_type & ~0x80;
        if (kind == XCB_FOCUS_IN)
            last_focus_in = reinterpret_cast<const xcb_focus_in_event_t*>(event)->event;
        return kind == XCB_FOCUS_IN || kind == XCB_FOCUS_OUT;
    }
};

} // namespace

class TestFirstShowing : public QObject
{
    Q_OBJECT

    Display* display_ = nullptr;

    // Whether the X server has the window on screen, as another client sees it.
    bool mapped_on_server(const QWidget& w) const
    {
        XWindowAttributes a{};
        return XGetWindowAttributes(display_, static_cast<Window>(w.winId()), &a) &&
               a.map_state == IsViewable;
    }

    // The window that has the keyboard focus on the X server.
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

    // A main window that has the focus, for Qt and for the server alike.
    static void show_focused(QWidget& main)
    {
        main.setWindowTitle(QStringLiteral("Main"));
        main.resize(320, 200);
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main, 30000));
        main.activateWindow();
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::focusWindow(), main.windowHandle(), 30000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs an X server");
        // A connection of our own stands in for OBS's: it only sends the requests.
        display_ = XOpenDisplay(nullptr);
        QVERIFY(display_);
        obs_set_nix_platform(OBS_NIX_PLATFORM_X11_EGL);
        obs_set_nix_platform_display(display_);
    }

    void cleanupTestCase()
    {
        if (display_)
            XCloseDisplay(display_);
    }

    void window_qt_never_saw_mapped_is_mapped_again()
    {
        QWidget w;
        w.setWindowTitle(QStringLiteral("Lost map"));
        w.resize(240, 160);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
        // What the lost notification leaves behind: shown, but not on screen for Qt.
        XUnmapWindow(display_, static_cast<Window>(w.winId()));
        XFlush(display_);
        QTRY_VERIFY_WITH_TIMEOUT(!w.windowHandle()->isExposed(), 30000);
        QVERIFY(w.isVisible());

        watch_first_showing(&w);
        QTRY_VERIFY_WITH_TIMEOUT(w.windowHandle()->isExposed(), 30000);
        QVERIFY(mapped_on_server(w));
    }

    void hidden_window_is_left_hidden()
    {
        QWidget w;
        w.setWindowTitle(QStringLiteral("Hidden"));
        w.resize(240, 160);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
        watch_first_showing(&w);
        w.hide();
        // Well past the first check (1.5 s after the watch began).
        QTest::qWait(5000);
        QVERIFY(!w.isVisible());
        QVERIFY(!mapped_on_server(w));
    }

    void window_qt_never_saw_focused_gets_its_keys()
    {
        QWidget main;
        show_focused(main);
        if (QTest::currentTestFailed())
            return;

        FocusNewsThief thief;
        qApp->installNativeEventFilter(&thief);
        thief.armed = true;
        QDialog dialog;
        dialog.setWindowTitle(QStringLiteral("Lost focus"));
        dialog.resize(240, 160);
        QSignalSpy closed(&dialog, &QDialog::rejected);
        dialog.show();
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, 30000));
        // What the lost notifications leave behind: the server has the focus on the
        // dialog, and Qt sends the keys to the main window still.
        const auto id = static_cast<Window>(dialog.winId());
        QTRY_VERIFY_WITH_TIMEOUT(focus_on_server() == id && thief.last_focus_in == id, 30000);
        thief.armed = false;
        qApp->removeNativeEventFilter(&thief);
        QCOMPARE(QGuiApplication::focusWindow(), main.windowHandle());

        watch_first_showing(&dialog);
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::focusWindow(), dialog.windowHandle(), 30000);
        QCOMPARE(focus_on_server(), id);
        // And the person's Escape closes it.
        press(XK_Escape);
        QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, 30000);
    }

    void window_left_for_another_keeps_no_focus()
    {
        QWidget main;
        show_focused(main);
        if (QTest::currentTestFailed())
            return;
        QDialog dialog;
        dialog.setWindowTitle(QStringLiteral("Left"));
        dialog.resize(240, 160);
        dialog.show();
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, 30000));
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::focusWindow(), dialog.windowHandle(), 30000);
        watch_first_showing(&dialog);
        // The person goes back to the main window before the first check.
        main.activateWindow();
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::focusWindow(), main.windowHandle(), 30000);
        // Well past the first check (1.5 s after the watch began).
        QTest::qWait(5000);
        QCOMPARE(QGuiApplication::focusWindow(), main.windowHandle());
        QCOMPARE(focus_on_server(), static_cast<Window>(main.winId()));
    }
};

VESK_TEST_GUI_MAIN(TestFirstShowing)
#include "test_first_showing.moc"
