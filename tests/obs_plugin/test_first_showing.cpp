// A window the plug-in shows inside OBS on X11, which Qt never saw mapped (OBS took the
// notification off Qt's connection), is mapped again and drawn; a window that is meant
// to be off screen stays off.

#include "obs_plugin/first_showing.h"
#include "tests/obs_plugin/obs_x11_stand_in.h"
#include "tests/support/test_env.h"

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <X11/Xlib.h>

using namespace vesk::obs_bridge;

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
};

VESK_TEST_GUI_MAIN(TestFirstShowing)
#include "test_first_showing.moc"
