// vesk-clips-editor tried as a new user would: started with a clip (or none), its window
// found by title on the X server, closed with WM_DELETE_WINDOW like a title-bar button.
#include "model/paths.h"
#include "tests/support/backtraces.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/test_env.h"
#include "model/editor_settings.h"
#include "model/project.h"
#include "window/layout_file.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <csignal>

using namespace vesk::test;

namespace {

// The path of the editor binary is fixed at compile time by the VESK_EDITOR_PROGRAM macro.
const QString program = QStringLiteral(VESK_EDITOR_PROGRAM);

// Reads _NET_WM_NAME as UTF8_STRING, asking for up to 1024 32-bit units; with an 8-bit format
// `count` is the number of bytes, and the title stays empty when the call fails or returns no
// data.
QString window_title(Display* d, Window w)
{
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    QString title;
    if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
        title = QString::fromUtf8(reinterpret_cast<char*>(data), static_cast<int>(count));
        XFree(data);
    }
    return title;
}

// The shown top-level window whose title is `title`, or 0. Qt names its hidden helper
// windows (a 1x1 one for an offscreen OpenGL surface) after the application, which is
// also the title of an editor without a clip.
Window find_window(Display* d, const QString& title)
{
    // Looks only at the root's direct children and stops at the first match; XQueryTree allocates
    // the children array, which is freed afterwards.
    Window root = DefaultRootWindow(d), parent, *children = nullptr;
    unsigned int n = 0;
    Window found = 0;
    if (XQueryTree(d, root, &root, &parent, &children, &n)) {
        for (unsigned int i = 0; i < n && !found; ++i) {
            XWindowAttributes a{};
            // Requiring IsViewable keeps unmapped helper windows that share the application's
            // title from matching.
            if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable &&
                window_title(d, children[i]) == title)
                found = children[i];
        }
        XFree(children);
    }
    return found;
}

// Builds the WM_PROTOCOLS client message carrying WM_DELETE_WINDOW that a window manager sends for
// a title-bar close; XFlush pushes it out at once.
void send_delete(Display* d, Window w)
{
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &e);
    XFlush(d);
}

} // namespace

class TestEditorProgram : public QObject
{
    Q_OBJECT
    QTemporaryDir tmp;
    QString clip;

private Q_SLOTS:
    void initTestCase()
    {
        // The clip is 2 s long, 320x240 at 30 fps, and has a Cyrillic name to exercise non-ASCII
        // paths and titles.
        clip = tmp.filePath(QStringLiteral("Запись игры.mp4"));
        QVERIFY(make_test_clip(clip, 2.0, 320, 240, 30.0, 30, 1));
        // Plain text saved under a video extension.
        QFile f(tmp.filePath("notes.mp4"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not a video");
    }

    void started_and_closed_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("title");
        // An empty argument acts like none; with two paths only the first names the window, and a
        // missing or unreadable file is still titled by its name.
        QTest::newRow("no argument") << QStringList{} << "Vesk Clips Editor";
        QTest::newRow("empty argument") << QStringList{""} << "Vesk Clips Editor";
        QTest::newRow("Cyrillic path") << QStringList{clip} << "Vesk Clips - Запись игры.mp4";
        QTest::newRow("two paths")
            << QStringList{clip, tmp.filePath("notes.mp4")} << "Vesk Clips - Запись игры.mp4";
        QTest::newRow("missing file")
            << QStringList{tmp.filePath("gone.mp4")} << "Vesk Clips - gone.mp4";
        QTest::newRow("text file named .mp4")
            << QStringList{tmp.filePath("notes.mp4")} << "Vesk Clips - notes.mp4";
    }
    void started_and_closed()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, title);
        const auto layout = vesk::editor::layout_file_path();
        // Removed first, so the check at the end proves this run wrote the layout on close.
        std::filesystem::remove(layout);
        Display* d = XOpenDisplay(nullptr);
        QVERIFY(d);
        QProcess editor;
        editor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        editor.start(program, args);
        QVERIFY(editor.waitForStarted(10000));
        Window w = 0;
        QElapsedTimer t;
        t.start();
        // Polls every 100 ms for up to 60 s, since the window appears only after startup.
        while (!(w = find_window(d, title)) && t.elapsed() < 60000)
            QTest::qWait(100);
        QVERIFY2(w, qPrintable("no window titled " + title));
        QTest::qWait(1500); // probe and preview at work
        send_delete(d, w);
        // A hang on close prints the backtraces gathered for the still-running process before
        // failing.
        if (!editor.waitForFinished(30000)) {
            for (const QString& line : live_backtraces(editor.processId(), QStringLiteral("1")))
                qWarning("%s", qPrintable(line));
            QFAIL("the editor did not exit within 30 s of its window's close");
        }
        QCOMPARE(editor.exitStatus(), QProcess::NormalExit);
        QCOMPARE(editor.exitCode(), 0);
        XCloseDisplay(d);
        QFile f(vesk::editor::to_qstring(layout));
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The layout file must begin with this fixed four-byte header.
        QCOMPARE(f.read(4), QByteArray("\x33\x53\x45\x56", 4));
    }

    // Untitled work of an editor killed with -9 is offered at the next start and
    // recovered with Yes; the recovered work is autosaved under the new editor's name.
    void untitled_work_survives_a_kill()
    {
        namespace fs = std::filesystem;
        const fs::path autosaves = vesk::editor::app_data_dir() / "autosave";
        // Emptied so that exactly one autosave appears for the first editor.
        fs::remove_all(autosaves);
        {
            QFile settings(vesk::editor::to_qstring(vesk::editor::editor_settings_path()));
            QVERIFY(settings.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // Autosave is switched on with a 10 s interval, so the untitled file shows up within
            // the wait below.
            settings.write(R"({"autosave_project": true, "autosave_interval_s": 10})");
        }
        auto untitled = [&] {
            QStringList names;
            std::error_code ec;
            // The error_code overloads turn a missing directory into an empty list instead of an
            // exception.
            for (fs::directory_iterator it(autosaves, ec), end; !ec && it != end; it.increment(ec))
                if (it->path().extension() == ".veskproj")
                    names << vesk::editor::to_qstring(it->path().filename());
            return names;
        };
        Display* d = XOpenDisplay(nullptr);
        QVERIFY(d);

        QProcess first;
        first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        first.start(program, {clip});
        QVERIFY(first.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(untitled().size() == 1, 60000);
        const QString left = untitled().first();
        ::kill(static_cast<pid_t>(first.processId()), SIGKILL);
        QVERIFY(first.waitForFinished(10000));

        QProcess second;
        second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        second.start(program, QStringList{});
        QVERIFY(second.waitForStarted(10000));
        Window box = 0;
        QTRY_VERIFY_WITH_TIMEOUT((box = find_window(d, QStringLiteral("Recover autosave"))), 30000);
        // The prompt is given focus so that the faked Return reaches it and answers it.
        XSetInputFocus(d, box, RevertToParent, CurrentTime);
        const KeyCode enter = XKeysymToKeycode(d, XK_Return);
        XTestFakeKeyEvent(d, enter, True, CurrentTime);
        XTestFakeKeyEvent(d, enter, False, CurrentTime);
        XFlush(d);
        // Recovered: the left file is gone and the new editor's own autosave holds the clip.
        QTRY_VERIFY_WITH_TIMEOUT(!untitled().contains(left) && untitled().size() == 1, 30000);
        vesk::editor::Project recovered;
        // The recovered file must hold the single clip, matched by file name only.
        QVERIFY(recovered.load(autosaves / vesk::editor::to_path(untitled().first())));
        QCOMPARE(recovered.clip_count(), 1);
        QCOMPARE(recovered.clips[0].source.filename(), vesk::editor::to_path(clip).filename());

        Window w = 0;
        QTRY_VERIFY_WITH_TIMEOUT((w = find_window(d, QStringLiteral("Vesk Clips Editor"))), 20000);
        send_delete(d, w);
        QVERIFY(second.waitForFinished(20000));
        QCOMPARE(second.exitCode(), 0);
        // Closed with the work still untitled: kept for the next start.
        QCOMPARE(untitled().size(), 1);
        XCloseDisplay(d);
    }

    void without_a_display_it_says_so()
    {
        QProcess editor;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_QPA_PLATFORM");
        editor.setProcessEnvironment(env);
        editor.start(program, {clip});
        QVERIFY(editor.waitForFinished(30000));
        // With DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM all removed, the editor must quit with
        // code 2 and print exactly this one line on stderr.
        QCOMPARE(editor.exitCode(), 2);
        QCOMPARE(QString::fromUtf8(editor.readAllStandardError()).trimmed(),
                 QStringLiteral("vesk-clips-editor needs a graphical display: neither DISPLAY "
                                "nor WAYLAND_DISPLAY is set"));
    }
};

VESK_TEST_GUI_MAIN(TestEditorProgram)
#include "test_editor_program.moc"
