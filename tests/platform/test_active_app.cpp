#include "platform/active_app.h"
#include "platform/active_app_x11.h"
#include "tests/support/test_env.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <X11/Xlib.h>

#include <cstring>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace vesk::platform;

namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    auto* r = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    free(r);
    return a;
}

fs::path self_exe()
{
    return fs::read_symlink("/proc/self/exe");
}

} // namespace

// The foreground application on a real X server (run under Xvfb), with the window
// manager's properties written by the test as a window manager would.
class TestActiveApp : public QObject
{
    Q_OBJECT

    xcb_connection_t* c = nullptr;
    xcb_window_t root = 0;
    xcb_atom_t net_active = 0, net_pid = 0;

    xcb_window_t make_window()
    {
        const xcb_window_t w = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, root, 0, 0, 64, 48, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_map_window(c, w);
        return w;
    }

    void set_card32(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type, uint32_t value)
    {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, prop, type, 32, 1, &value);
        xcb_flush(c);
    }

    void set_active(xcb_window_t w, xcb_atom_t type = XCB_ATOM_WINDOW)
    {
        set_card32(root, net_active, type, w);
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X server");
        c = xcb_connect(nullptr, nullptr);
        QVERIFY(!xcb_connection_has_error(c));
        root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        net_active = atom(c, "_NET_ACTIVE_WINDOW");
        net_pid = atom(c, "_NET_WM_PID");
    }

    void cleanupTestCase()
    {
        if (c) {
            xcb_delete_property(c, root, net_active);
            xcb_disconnect(c);
        }
    }

    void window_with_pid_gives_its_executable_whatever_the_property_type()
    {
        const xcb_window_t w = make_window();
        set_card32(w, net_pid, XCB_ATOM_CARDINAL, static_cast<uint32_t>(::getpid()));
        set_active(w, XCB_ATOM_WINDOW);
        QCOMPARE(active_app_path_xcb(c, root), self_exe());
        set_active(w, XCB_ATOM_CARDINAL); // as `xprop -set` writes it
        QCOMPARE(active_app_path_xcb(c, root), self_exe());

        // Through the Xlib display a host application hands over.
        Display* dpy = XOpenDisplay(nullptr);
        QVERIFY(dpy);
        QCOMPARE(active_app_path(dpy), self_exe());
        XCloseDisplay(dpy);
        xcb_destroy_window(c, w);
    }

    void missing_or_stale_information_gives_empty()
    {
        // No _NET_ACTIVE_WINDOW at all, or "no window".
        xcb_delete_property(c, root, net_active);
        xcb_flush(c);
        QCOMPARE(active_app_path_xcb(c, root), fs::path());
        set_active(0);
        QCOMPARE(active_app_path_xcb(c, root), fs::path());

        // A window without _NET_WM_PID.
        const xcb_window_t bare = make_window();
        set_active(bare);
        QCOMPARE(active_app_path_xcb(c, root), fs::path());

        // A window that was closed: the X server answers BadWindow, which must neither
        // end the process nor give a path. Checked through Xlib as well, whose default
        // error handler would exit.
        const xcb_window_t gone = make_window();
        set_card32(gone, net_pid, XCB_ATOM_CARDINAL, static_cast<uint32_t>(::getpid()));
        set_active(gone);
        xcb_destroy_window(c, gone);
        xcb_flush(c);
        QCOMPARE(active_app_path_xcb(c, root), fs::path());
        Display* dpy = XOpenDisplay(nullptr);
        QVERIFY(dpy);
        QCOMPARE(active_app_path(dpy), fs::path());
        XCloseDisplay(dpy);

        // A process that has ended.
        QProcess child;
        child.start(QStringLiteral("/bin/true"), QStringList());
        QVERIFY(child.waitForFinished(30000));
        const auto dead_pid = static_cast<uint32_t>(child.processId() ? child.processId() : 0);
        const xcb_window_t orphan = make_window();
        set_card32(orphan, net_pid, XCB_ATOM_CARDINAL, dead_pid ? dead_pid : 0x7ffffff0u);
        set_active(orphan);
        QCOMPARE(active_app_path_xcb(c, root), fs::path());

        QCOMPARE(active_app_path(nullptr), fs::path());
        xcb_destroy_window(c, bare);
        xcb_destroy_window(c, orphan);
        xcb_flush(c);
    }

    void process_image_path_reads_proc()
    {
        QCOMPARE(process_image_path(::getpid()), self_exe());
        QCOMPARE(process_image_path(0), fs::path());
        QCOMPARE(process_image_path(-5), fs::path());

        // An executable deleted while it runs keeps the name it had.
        QTemporaryDir dir;
        const QString copy = dir.filePath(QStringLiteral("sleeper"));
        QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), copy));
        QProcess p;
        p.start(copy, {QStringLiteral("5")});
        QVERIFY(p.waitForStarted(5000));
        QVERIFY(QFile::remove(copy));
        QCOMPARE(process_image_path(static_cast<long>(p.processId())),
                 fs::path(copy.toStdString()));
        p.kill();
        p.waitForFinished(5000);
    }
};

VESK_TEST_MAIN(TestActiveApp)
#include "test_active_app.moc"
