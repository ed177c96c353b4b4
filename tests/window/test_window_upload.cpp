// What the user is told about an upload and a login, in the real window on an X server
// against the fake clips host: the watch link stays on the status line through the next
// autosave and can be copied; every host failure reads as a sentence with its detail; the
// browser login says that it waits and how it ended. Screenshots of the window land in
// screenshots/ beside this program.
#include "model/editor_settings.h"
#include "model/paths.h"
#include "model/project.h"
#include "sharing/auth_store.h"
#include "sharing/http_transport.h"
#include "tests/media/tool_test_helpers.h"
#include "tests/support/fake_clips_host.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/test_env.h"
#include "tests/window/window_test_helpers.h"
#include "widgets/timeline_widget.h"
#include "window/popup_prefs.h"
#include "window/project_files.h"

#include <QClipboard>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>

#include <memory>
#include <thread>

using namespace vesk::editor;
using namespace vesk::test;
namespace fs = std::filesystem;

namespace {

// Returns the first Project found among the window's children, or null if it has none; the tests
// use it to edit the model directly and to emit its changed signal by hand.
Project* project_of(ClipEditorWindow& w)
{
    return w.findChild<Project*>();
}

// Sets the timeline's selection to index 0 and then emits clip_selected(0) itself, so whatever
// listens to that signal sees the first clip as chosen and export_selected_to has a clip to
// export.
void select_first_clip(ClipEditorWindow& w)
{
    auto* timeline = w.findChild<TimelineWidget*>();
    timeline->selection = {0};
    Q_EMIT timeline->clip_selected(0);
}

// What the X server shows of the window.
QImage screen_shot(QWidget& w)
{
    // Grabs the window by its id from the X server, so the image is what is actually drawn rather
    // than what the widgets hold; converting to RGB32 gives pixelColor one format to compare
    // against.
    return w.screen()->grabWindow(w.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

// Writes under screenshots/ beside the test binary, creating the folder if needed; returns an
// empty string when the image cannot be saved, which callers check with QVERIFY.
QString save(const QImage& image, const QString& name)
{
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name;
    if (!image.save(path))
        return {};
    qInfo("screenshot: %s", qPrintable(path));
    return path;
}

// Pixels of `colour` (within a small tolerance) in the status line as shown.
int pixels_in_status_line(ClipEditorWindow& w, const QImage& shot, const QColor& colour)
{
    QLabel* label = status_label(w);
    // The label's origin is mapped into window coordinates because the shot covers the whole
    // window, not just the status bar.
    const QRect r(label->mapTo(&w, QPoint(0, 0)), label->size());
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            // Each channel must differ by less than 24; for example (0x40, 0xb0, 0x55) counts for
            // (0x3f, 0xb9, 0x50), since the differences are 1, 9 and 5.
            if (std::abs(c.red() - colour.red()) < 24 &&
                std::abs(c.green() - colour.green()) < 24 &&
                std::abs(c.blue() - colour.blue()) < 24)
                ++n;
        }
    }
    return n;
}

// A local port nobody listens on.
quint16 closed_port()
{
    // The host is destroyed when this returns, so the port it had bound is left with no listener.
    FakeClipsHost gone;
    return gone.port();
}

} // namespace

// The upload and login tests, each run against a FakeClipsHost; init gives every test a fresh
// output folder, cleared auth and fixed popup prefs.
class TestWindowUpload : public QObject
{
    Q_OBJECT
    QTemporaryDir media;
    QString clip; // 2 s, 320x240 at 30 fps, with sound
    // Replaced in init before every test, which deletes the previous folder, so one test's
    // exported files never meet the next test's.
    std::unique_ptr<QTemporaryDir> out;

    // Opens the test clip, waits until the window is exposed and the status line says "Imported ",
    // then selects the first clip. A failed wait only warns, so later checks fail with the real
    // status text.
    std::unique_ptr<ClipEditorWindow> shown_window()
    {
        auto w = std::make_unique<ClipEditorWindow>(to_path(clip), nullptr);
        w->resize(1280, 800);
        w->show();
        if (!QTest::qWaitForWindowExposed(w.get()))
            qWarning("the window was not exposed");
        if (!wait_status(*w, QStringLiteral("Imported ")))
            qWarning("not imported: %s", qPrintable(status_text(*w)));
        select_first_clip(*w);
        return w;
    }

    // Stores a login for user alice with token "test-token" at `base`; that base URL decides which
    // host the upload talks to.
    void log_in_at(const QString& base)
    {
        QVERIFY(
            vesk::upload::save_auth({QStringLiteral("test-token"), QStringLiteral("alice"), base}));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The screenshots and pixel counts read from the X server, so any other platform fails
        // here at once.
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        QVERIFY(media.isValid());
        clip = media.filePath(QStringLiteral("round one.mp4"));
        // Built once for all tests: 2 s of 320x240 video at 30 fps.
        QVERIFY(make_test_clip(clip, 2.0, 320, 240, 30.0, 30, 1));
    }

    void init()
    {
        out = std::make_unique<QTemporaryDir>();
        fs::remove(popup_prefs_path());
        vesk::upload::clear_auth();
        // Fixed post-save options, so every test starts from the same popup prefs and not from
        // whatever an earlier test wrote.
        QVERIFY(write_popup_prefs(popup_prefs_path(), PostSaveOptions{false, true, 100, false}));
    }

    void the_watch_link_outlasts_the_autosave()
    {
        FakeClipsHost host;
        QVERIFY(host.ok());
        // With this id the expected link is the base URL plus "/v/w4tch", as built below.
        host.set_clip_id(QStringLiteral("w4tch"));
        log_in_at(host.base_url());
        auto w = shown_window();
        QAction* copy = find_action(*w, "Copy Upload Link");
        QVERIFY(copy);
        // No upload has happened yet, so there is no link to copy.
        QVERIFY(!copy->isEnabled());

        // Being logged in, the export is followed by an upload to the fake host, which ends on the
        // "Uploaded -> " line.
        w->export_selected_to(to_path(out->filePath("goal.mp4")));
        QVERIFY(wait_status(*w, QStringLiteral("Uploaded -> ")));
        const QString link = host.base_url() + QStringLiteral("/v/w4tch");
        QCOMPARE(status_text(*w), QStringLiteral("Uploaded -> ") + link);
        QCOMPARE(status_colour(*w), QStringLiteral("green"));
        QVERIFY(copy->isEnabled());

        // An edit, then the autosave writes it: the upload's result stays on the line.
        project_of(*w)->clips[0].label = "goal";
        // The label is changed in the model directly, so the changed signal that marks the project
        // for autosave is emitted by hand.
        Q_EMIT project_of(*w)->changed();
        QTest::qWait(50); // the finished uploader goes
        // Called directly instead of waiting for the autosave timer.
        w->on_autosave_tick();
        wait_for_autosaves(*w);
        QVERIFY(fs::is_regular_file(untitled_autosave_path()));
        QCOMPARE(status_text(*w), QStringLiteral("Uploaded -> ") + link);
        QCOMPARE(status_colour(*w), QStringLiteral("green"));
        // The green line as the screen shows it; a busy machine can show it late.
        QImage shot;
        // Retries for up to 20 s, grabbing a new shot on every try; the assignment keeps the last
        // grab so it can be saved. More than 50 green pixels means the text is visibly drawn.
        QTRY_VERIFY_WITH_TIMEOUT(
            pixels_in_status_line(*w, shot = screen_shot(*w), QColor(0x3f, 0xb9, 0x50)) > 50, 20000);
        QVERIFY(!save(shot, QStringLiteral("upload_link_after_autosave.png")).isEmpty());

        // A click on the line copies the link, and so does Account > Copy Upload Link.
        QClipboard* clipboard = QGuiApplication::clipboard();
        // Other text goes in first, so the comparison that follows cannot pass on a link left from
        // before.
        clipboard->setText(QStringLiteral("something else"));
        // The point (20, 5) lies inside the label, near its left edge where the text starts.
        QTest::mouseClick(status_label(*w), Qt::LeftButton, Qt::NoModifier, QPoint(20, 5));
        QTRY_COMPARE(clipboard->text(), link);
        QCOMPARE(status_text(*w), QStringLiteral("Watch link copied -> ") + link);
        clipboard->setText(QStringLiteral("something else"));
        copy->trigger();
        QTRY_COMPARE(clipboard->text(), link);

        // Something the user does replaces the line; the link stays in the menu, and the
        // next autosave's note is neutral, not red.
        w->set_output_dir(out->path());
        // A user action writes an ordinary line in the neutral colour, replacing the green one.
        QCOMPARE(status_colour(*w), QStringLiteral("neutral"));
        Q_EMIT project_of(*w)->changed();
        w->on_autosave_tick();
        wait_for_autosaves(*w);
        QCOMPARE(status_text(*w),
                 QStringLiteral("Autosaved (untitled \u2014 Save to keep working file)"));
        QCOMPARE(status_colour(*w), QStringLiteral("neutral"));
        QVERIFY(copy->isEnabled());

        // The next upload takes the link away until it has its own.
        host.set_hold([](const HostRequest& r) { return r.path().startsWith("/api/finalize/"); });
        w->render_project_to(to_path(out->filePath("whole.mp4")));
        QCOMPARE(status_text(*w), QStringLiteral("Rendering project..."));
        QCOMPARE(status_colour(*w), QStringLiteral("neutral"));
        // Waits for a held finalize for as long as the status line or the render's growing files
        // keep moving.
        VESK_WAIT_FOR_PROGRESS(
            host.held_count() > 0,
            any_of({status_progress(*w), render_progress(out->filePath("whole.mp4"))}));
        QVERIFY(!copy->isEnabled());
        // Lets the held finalize through, so the upload can finish and give its own link.
        host.release_held();
        QVERIFY(wait_status(*w, QStringLiteral("Uploaded -> ")));
        QVERIFY(copy->isEnabled());
    }

    void host_failures_are_told_in_sentences_data()
    {
        // `kind` picks the failure that the host handler and the setup below produce, 0 to 7.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("sentence"); // what the line starts with
        QTest::addColumn<QString>("detail");   // what it says after the sentence
        // The tail of the unreachable-host sentence, after "then ".
        const QString retry = QStringLiteral("export or render again to retry.");
        QTest::newRow("host down")
            << 0
            << "Upload failed: The clips host could not be reached. Check the internet "
               "connection, then " +
                   retry
            << "(upload-init: Failed to connect to 127.0.0.1 port ";
        // The detail expects the JSON error's line break to read as a space and its tags to stay
        // as literal text.
        QTest::newRow("host refuses with a message")
            << 1 << "Upload failed: The clips host refused the upload: it has a problem of its own."
            << "(upload-init answered 500: storage <b>full</b> until midnight)";
        QTest::newRow("host refuses without a message")
            << 2 << "Upload failed: The clips host refused the upload: it has a problem of its own."
            << "(upload-init answered 500)";
        QTest::newRow("login expired")
            << 3 << "Upload failed: Session expired. Log in again. Choose Account \u25b8 Login"
            << "(upload-init answered 401: unauthorized)";
        QTest::newRow("login expired at finalize")
            << 4 << "Upload failed: Session expired. Log in again. Choose Account \u25b8 Login"
            << "(finalize answered 401: unauthorized)";
        QTest::newRow("storage refuses the bytes")
            << 5 << "Upload failed: The clips host refused the upload. Export or render again"
            << "(upload PUT answered 403: SignatureDoesNotMatch)";
        QTest::newRow("host frozen")
            << 6 << "Upload failed: The connection to the clips host stalled"
            << "(upload PUT: Operation too slow";
        QTest::newRow("host killed mid-upload")
            << 7 << "Upload failed: The connection to the clips host broke off."
            << "(upload PUT: ";
    }
    void host_failures_are_told_in_sentences()
    {
        QFETCH(int, kind);
        QFETCH(QString, sentence);
        QFETCH(QString, detail);
        FakeClipsHost host;
        QVERIFY(host.ok());
        // The stall timeout is cut to 2 s so that the silent PUT of kind 6 fails quickly.
        const vesk::upload::TransportLimits saved = vesk::upload::transport_limits();
        vesk::upload::TransportLimits quick = saved;
        quick.stall_timeout_s = 2;
        vesk::upload::set_transport_limits(quick);
        QString base = host.base_url();
        // Kind 0 logs in at a port with no listener, so upload-init cannot connect.
        if (kind == 0)
            base = QStringLiteral("http://127.0.0.1:%1").arg(closed_port());
        // The host now wants another token, so the stored "test-token" is answered with 401 at
        // upload-init.
        if (kind == 3)
            host.set_token("another-token");
        // Returning nullopt leaves a request to the host's normal handling, so only the step that
        // this kind breaks fails.
        host.set_handler([kind](const HostRequest& r) -> std::optional<HostResponse> {
            const QByteArray path = r.path();
            if (kind == 1 && path == "/api/upload-init")
                return HostResponse::text(
                    500, "{\"error\":\"storage <b>full</b>\\nuntil midnight\",\"code\":7}");
            if (kind == 2 && path == "/api/upload-init")
                return HostResponse::text(500, "");
            if (kind == 4 && path.startsWith("/api/finalize/"))
                return HostResponse::text(401, "{\"error\":\"unauthorized\"}");
            if (kind == 5 && path.startsWith("/put/"))
                return HostResponse::text(
                    403,
                    "<?xml version=\"1.0\"?><Error><Code>SignatureDoesNotMatch</Code></Error>");
            if (kind == 6 && path.startsWith("/put/")) {
                HostResponse silent;
                silent.kind = HostResponse::Kind::Silence;
                return silent;
            }
            return std::nullopt;
        });
        // Kind 7 cuts the connection while the PUT body is still arriving.
        if (kind == 7)
            host.set_reset_mid_body(
                [](const HostRequest& r) { return r.path().startsWith("/put/"); });
        log_in_at(base);
        auto w = shown_window();
        w->export_selected_to(to_path(out->filePath("goal.mp4")));
        const bool told = wait_status(*w, QStringLiteral("Upload failed: "));
        // Restored before the QVERIFY2, which returns on failure, so the short timeout never
        // carries over into later tests.
        vesk::upload::set_transport_limits(saved);
        QVERIFY2(told, qPrintable(status_text(*w)));
        const QString text = status_text(*w);
        QVERIFY2(text.startsWith(sentence), qPrintable(text));
        QVERIFY2(text.contains(detail), qPrintable(text));
        // Rules out a detail left empty, such as a colon with nothing after it.
        QVERIFY2(!text.contains(QStringLiteral(": )")) && !text.endsWith(QLatin1Char(':')),
                 qPrintable(text));
        QCOMPARE(status_colour(*w), QStringLiteral("red"));
        // The host's words are plain text on the line, never markup.
        QCOMPARE(status_label(*w)->textFormat(), Qt::PlainText);
        // The exported file is kept; after a refused login, Login is offered again.
        QVERIFY(QFile::exists(out->filePath("goal.mp4")));
        // Only the two 401 cases, kinds 3 and 4, log the user out and so enable Login again.
        QCOMPARE(find_action(*w, "Login (Discord)")->isEnabled(), kind == 3 || kind == 4);
        QVERIFY(!find_action(*w, "Copy Upload Link")->isEnabled());
        // The failure stays through the next autosave.
        Q_EMIT project_of(*w)->changed();
        QTest::qWait(50);
        w->on_autosave_tick();
        wait_for_autosaves(*w);
        QCOMPARE(status_text(*w), text);
        // Gives the line time to repaint before it is grabbed.
        QTest::qWait(100);
        // The name comes from the data tag with spaces made underscores, e.g. "host down" gives
        // upload_failed_host_down.png.
        QVERIFY(!save(screen_shot(*w),
                      QStringLiteral("upload_failed_%1.png")
                          .arg(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_')))
                     .isEmpty());
    }

    void the_browser_login_is_waited_for_in_the_open_data()
    {
        QTest::addColumn<QByteArray>("callback");
        QTest::addColumn<QString>("ended");
        QTest::addColumn<QString>("colour");
        QTest::newRow("logged in") << QByteArray("/?token=tok123&user=bob") << "Logged in"
                                   << "green";
        // The callback's %0A should read as a space in the message, and its tags should stay
        // literal text.
        QTest::newRow("refused in the browser")
            << QByteArray("/?error=access%20denied%0A%3Cb%3Eby%20user%3C/b%3E")
            << "The browser login was not completed. Choose Account \u25b8 Login to try again. "
               "(The login page said: access denied <b>by user</b>)"
            << "red";
    }
    void the_browser_login_is_waited_for_in_the_open()
    {
        QFETCH(QByteArray, callback);
        QFETCH(QString, ended);
        QFETCH(QString, colour);
        auto w = shown_window();
        FakeBrowser browser; // opens the page and never calls back by itself
        QString waiting_text;
        QString waiting_colour;
        std::thread caller;
        // While the login waits (the window runs its nested event loop): what the line
        // says, then the browser's answer from a thread of its own.
        QTimer::singleShot(300, [&] {
            waiting_text = status_text(*w);
            waiting_colour = status_colour(*w);
            save(screen_shot(*w), QStringLiteral("login_waiting.png"));
            // The first URL the fake browser was asked to open; its port item names the local port
            // the window listens on for the callback.
            const QUrl page = browser.opened().value(0);
            const quint16 port = QUrlQuery(page).queryItemValue(QStringLiteral("port")).toUShort();
            // A separate thread, because raw_exchange blocks while the window's loop must keep
            // running to answer it.
            caller = std::thread([port, callback] {
                raw_exchange(port,
                             {{"GET " + callback + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 0}});
            });
        });
        QString box_text;
        // Only a refused login brings up a message box; its text is kept and Ok is clicked so that
        // exec returns.
        if (colour == QLatin1String("red")) {
            when_modal([&box_text](QWidget* m) {
                auto* box = qobject_cast<QMessageBox*>(m);
                if (!box)
                    return;
                box_text = box->text();
                box->button(QMessageBox::Ok)->click();
            });
        }
        // Returns only once the login has ended, after the callback has been answered.
        find_action(*w, "Login (Discord)")->trigger();
        // The thread exists only if the timer fired; joining it here finishes its exchange before
        // the checks.
        if (caller.joinable())
            caller.join();
        QVERIFY2(waiting_text.startsWith(QStringLiteral("Waiting for the browser login")),
                 qPrintable(waiting_text));
        QCOMPARE(waiting_colour, QStringLiteral("neutral"));
        QCOMPARE(status_text(*w), ended);
        QCOMPARE(status_colour(*w), colour);
        // The box shows the same words as the status line.
        if (colour == QLatin1String("red"))
            QCOMPARE(box_text, ended);
        // How the login ended stays through the next autosave.
        Q_EMIT project_of(*w)->changed();
        w->on_autosave_tick();
        wait_for_autosaves(*w);
        QCOMPARE(status_text(*w), ended);
    }
};

VESK_TEST_GUI_MAIN(TestWindowUpload)
#include "test_window_upload.moc"
