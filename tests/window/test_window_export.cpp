// Getting results out of the window: the single-clip export and the project render on
// real media checked with ffprobe, their refusals and failures, the upload through the
// fake clips host, and the browser login (offscreen).
#include "media/tools/ffmpeg_locator.h"
#include "model/editor_settings.h"
#include "model/paths.h"
#include "model/project.h"
#include "sharing/auth_store.h"
#include "tests/media/tool_test_helpers.h"
#include "tests/support/fake_clips_host.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/test_env.h"
#include "tests/window/window_test_helpers.h"
#include "widgets/timeline_widget.h"
#include "window/leftovers.h"
#include "window/output_target.h"
#include "window/popup_prefs.h"
#include "window/render_job.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <csignal>
#include <memory>
#include <thread>
#include <unistd.h>

using namespace vesk::editor;
using namespace vesk::test;
namespace fs = std::filesystem;

namespace {

// Returns the first Project child of the window, or null if there is none. Tests change its clips
// in place before asking for an export or a render.
Project* project_of(ClipEditorWindow& w)
{
    return w.findChild<Project*>();
}

// Sets the timeline's selection set directly and then emits its clip_selected signal, so the
// window reacts as it would to a click. A negative index clears the selection.
void select(ClipEditorWindow& w, int index)
{
    auto* timeline = w.findChild<TimelineWidget*>();
    timeline->selection = index < 0 ? std::set<int>{} : std::set<int>{index};
    Q_EMIT timeline->clip_selected(index);
}

// Signal 0 checks only that the pid exists, and it also succeeds for a zombie. The pid > 0 test
// matters: kill with 0 or -1 would address a process group or all processes, not one process.
bool alive(qint64 pid)
{
    return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0;
}

// Running, and not a zombie that its new parent has not reaped yet.
bool process_running(qint64 pid)
{
    // /proc/<pid>/stat reads "pid (name) state ...". The name may itself hold ')' or spaces, so
    // the last ')' is found and the state letter sits two characters after it. For "1234 (ffmpeg)
    // S", ')' is at index 12 and index 14 holds 'S'. A missing file or a pid ≤ 0 gives false.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const int close = text.lastIndexOf(')');
    return close > 0 && text.mid(close + 2, 1) != "Z";
}

// Answers the next message box with `button` and keeps its title and text.
struct BoxAnswer
{
    QString title;
    QString text;
    // AutoText as the start value lets a test tell whether the box switched to PlainText.
    Qt::TextFormat format = Qt::AutoText;
    // Set only when a QMessageBox actually arrived.
    bool seen = false;
};

// Captures out by reference, so the BoxAnswer must outlive any box that can still come. It returns
// what when_modal returns, which a test calls to stop answering. A modal that is not a QMessageBox
// is left open untouched.
std::function<void()> answer_box(BoxAnswer& out, QMessageBox::StandardButton button)
{
    return when_modal([&out, button](QWidget* m) {
        auto* box = qobject_cast<QMessageBox*>(m);
        if (!box)
            return;
        out.title = box->windowTitle();
        out.text = box->text();
        out.format = box->textFormat();
        out.seen = true;
        if (QAbstractButton* b = box->button(button))
            b->click();
        else
            box->done(button); // a box without that button still closes

    });
}

// The desktop's browser for the login: records the page and, when asked, calls the
// login's callback port from a thread (the window waits in its nested event loop).
class Browser : public QObject
{
    Q_OBJECT
public:
    // Called from open(), that is synchronously inside the window's request to open the login
    // page.
    std::function<void(const QUrl&)> on_open;
    QList<QUrl> opened;
    // Threads that call the login callback; they are joined in the destructor before the handlers
    // go.
    std::vector<std::thread> threads;
    Browser()
    {
        // QDesktopServices then calls the slot named "open" with the URL instead of starting a
        // real browser. The handler must be unset before this object dies, which the destructor
        // does.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
    }
    ~Browser() override
    {
        for (std::thread& t : threads)
            t.join();
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    }
    void call_back(const QUrl& login_page, const QByteArray& target)
    {
        // The login page carries the local callback port in its "port" query item. A missing item
        // gives 0.
        const quint16 port =
            QUrlQuery(login_page).queryItemValue(QStringLiteral("port")).toUShort();
        threads.emplace_back([port, target] {
            raw_exchange(port, {{"GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 0}});
        });
    }
public Q_SLOTS:
    void open(const QUrl& url)
    {
        opened << url;
        if (on_open)
            on_open(url);
    }
};

} // namespace

class TestWindowExport : public QObject
{
    Q_OBJECT
    QTemporaryDir media;
    // Made once in initTestCase and shared by all tests. Tests copy it when they need to link or
    // overwrite beside it.
    QString clip;   // 4 s, 320x240 at 30 fps, keyframe every second, with sound
    QString silent; // 2 s, video only
    // A fresh output folder for every test, made in init. Replacing the pointer deletes the
    // previous test's folder.
    std::unique_ptr<QTemporaryDir> out;

    // Waits for the "Imported " status. On a timeout it only warns, so the test goes on and fails
    // at its own checks with the status text already logged.
    std::unique_ptr<ClipEditorWindow> window_on(const QString& source)
    {
        auto w = std::make_unique<ClipEditorWindow>(to_path(source), nullptr);
        if (!wait_status(*w, QStringLiteral("Imported ")))
            qWarning("not imported: %s", qPrintable(status_text(*w)));
        return w;
    }

    QString out_path(const QString& name) const { return out->filePath(name); }

private Q_SLOTS:
    // make_test_clip takes duration, size, frame rate, keyframe interval in frames and an audio
    // flag. 30 frames at 30 fps gives the keyframe every second, and the silent clip gets no
    // audio. broken.mp4 is 8192 'x' bytes, which no tool can read as media.
    void initTestCase()
    {
        QVERIFY(media.isValid());
        clip = media.filePath(QStringLiteral("match clip.mp4"));
        silent = media.filePath(QStringLiteral("silent.mp4"));
        QVERIFY(make_test_clip(clip, 4.0, 320, 240, 30.0, 30, 1));
        QVERIFY(make_test_clip(silent, 2.0, 320, 240, 25.0, 25, 0));
        QVERIFY(write_all(media.filePath(QStringLiteral("broken.mp4")), QByteArray(8192, 'x')));
    }

    // Resets the settings singleton and removes the saved settings, the post-save prefs and the
    // stored login, so one test's choices cannot reach the next.
    void init()
    {
        out = std::make_unique<QTemporaryDir>();
        EditorSettings::instance() = EditorSettings();
        fs::remove(editor_settings_path());
        fs::remove(popup_prefs_path());
        vesk::upload::clear_auth();
    }

    // The stream-copy row gets a wider tolerance: a copied cut can only begin on a keyframe, and
    // this clip has one per second.
    void export_writes_the_range_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<double>("tolerance");
        QTest::newRow("stream copy") << 1 << 0.6;
        QTest::newRow("precise") << 0 << 0.1;
    }
    void export_writes_the_range()
    {
        QFETCH(int, mode);
        QFETCH(double, tolerance);
        auto w = window_on(clip);
        Project* p = project_of(*w);
        // Range 1.0 to 3.0 s, so the export should last 2 s.
        p->clips[0].t_in = 1.0;
        p->clips[0].t_out = 3.0;
        p->clips[0].trim_mode = mode;
        select(*w, 0);
        // An older file at the target path, which the export must replace.
        QVERIFY(write_all(out_path("result.mp4"), "an older export"));
        QSignalSpy saved(w.get(), &ClipEditorWindow::clip_saved);
        w->export_selected_to(to_path(out_path("result.mp4")));
        QVERIFY(wait_status(*w, QStringLiteral("Exported -> ")));
        QCOMPARE(status_text(*w), QStringLiteral("Exported -> result.mp4"));
        QCOMPARE(status_colour(*w), QStringLiteral("green"));
        QVERIFY(std::abs(probe_duration(out_path("result.mp4")) - 2.0) < tolerance);
        QCOMPARE(saved.size(), 1);
        QCOMPARE(saved.first().at(0).value<fs::path>(), to_path(out_path("result.mp4")));
        // leftovers is given the names the folder may hold, and it must report nothing else, such
        // as a temporary file.
        QVERIFY(leftovers(out->path(), {"result.mp4"}).isEmpty());
    }

    // The suggestion is the label plus "_export.mp4", with '/' dropped ("a/b" gives "ab"). An
    // empty label falls back to the source's base name, "match clip".
    void export_suggests_a_safe_name_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("suggested");
        QTest::newRow("label") << "Goal (A)"
                               << "Goal (A)_export.mp4";
        QTest::newRow("no label") << ""
                                  << "match clip_export.mp4";
        QTest::newRow("label with a slash") << "a/b"
                                            << "ab_export.mp4";
    }
    // The dialog opens in the folder set by set_output_dir. It is rejected after its preselected
    // file is read, so nothing is exported.
    void export_suggests_a_safe_name()
    {
        QFETCH(QString, label);
        QFETCH(QString, suggested);
        auto w = window_on(clip);
        project_of(*w)->clips[0].label = label.toStdString();
        w->set_output_dir(out->path());
        select(*w, 0);
        QString proposed;
        when_modal([&proposed](QWidget* m) {
            auto* fd = qobject_cast<QFileDialog*>(m);
            QVERIFY(fd);
            QCOMPARE(fd->windowTitle(), QStringLiteral("Export single clip"));
            proposed = fd->selectedFiles().value(0);
            fd->reject();
        });
        find_action(*w, "&Export Single Clip...")->trigger();
        QCOMPARE(proposed, QDir(out->path()).filePath(suggested));
    }

    void export_refusals_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("status");
        QTest::newRow("nothing selected") << 0 << "Select a clip on the timeline first";
        QTest::newRow("text clip") << 1 << "Selected clip has no source to export";
        QTest::newRow("same path") << 2 << "Cannot export over the clip's own source: ";
        QTest::newRow("a/../") << 3 << "Cannot export over the clip's own source: ";
        QTest::newRow("relative ./") << 4 << "Cannot export over the clip's own source: ";
        QTest::newRow("symbolic link") << 5 << "Cannot export over the clip's own source: ";
        QTest::newRow("hard link") << 6 << "Cannot export over the clip's own source: ";
        QTest::newRow("folder below a file") << 7 << "Cannot write to ";
    }
    // Each row makes its own copy of the clip, plus a symbolic link and a hard link to it. The
    // hard link uses POSIX link() because QFile::link makes only symbolic links. The five refusal
    // rows 2 to 6 all name that same file by different paths.
    void export_refusals()
    {
        QFETCH(int, kind);
        QFETCH(QString, status);
        // A copy of the clip in the output folder, so links can be made beside it.
        const QString source = out_path("src.mp4");
        QVERIFY(QFile::copy(clip, source));
        QDir(out->path()).mkpath("sub");
        QVERIFY(QFile::link(source, out_path("link.mp4")));
        QVERIFY(::link(QFile::encodeName(source).constData(),
                       QFile::encodeName(out_path("hard.mp4")).constData()) == 0);
        // Kept to prove that no refusal writes to the source.
        const QByteArray before = file_bytes(source);
        auto w = window_on(source);
        Project* p = project_of(*w);
        // Row 0 leaves the selection as the window has it. Row 1 adds a text clip at index 1 and
        // selects it. All other rows select the imported clip.
        if (kind == 1) {
            ProjectClip text;
            text.kind = ClipKindText;
            text.t_out = 2;
            p->add_clip(text, QStringLiteral("test"));
            select(*w, 1);
        } else if (kind != 0) {
            select(*w, 0);
        }
        // Makes "./src.mp4" of row 4 resolve inside the output folder.
        ScopedCurrentDir cd(out->path());
        // Row 7 asks for a path below src.mp4, which is a file, so that folder can never be
        // created.
        const QMap<int, QString> target{{0, out_path("x.mp4")},
                                        {1, out_path("x.mp4")},
                                        {2, source},
                                        {3, out->path() + "/sub/../src.mp4"},
                                        {4, "./src.mp4"},
                                        {5, out_path("link.mp4")},
                                        {6, out_path("hard.mp4")},
                                        {7, out_path("src.mp4") + "/x.mp4"}};
        w->export_selected_to(to_path(target[kind]));
        QVERIFY2(status_text(*w).startsWith(status), qPrintable(status_text(*w)));
        QCOMPARE(status_colour(*w), QStringLiteral("red"));
        // Gives any work that did start time to touch files before the source and the folder are
        // checked.
        QTest::qWait(200);
        QCOMPARE(file_bytes(source), before);
        QVERIFY(leftovers(out->path(), {"src.mp4", "link.mp4", "hard.mp4"}).isEmpty());
    }

    void export_failures_show_the_box_data()
    {
        QTest::addColumn<int>("kind"); // 0 empty PATH, 1 corrupt source
        QTest::newRow("ffmpeg missing") << 0;
        QTest::newRow("corrupt source") << 1;
    }
    // Row 0 clears PATH only after the import, so the window opens normally and fails only when
    // the export looks for ffmpeg. Row 1 points the clip at the unreadable file.
    void export_failures_show_the_box()
    {
        QFETCH(int, kind);
        auto w = window_on(clip);
        Project* p = project_of(*w);
        if (kind == 1)
            p->clips[0].source = to_path(media.filePath("broken.mp4"));
        select(*w, 0);
        QVERIFY(write_all(out_path("keep.mp4"), "keep me"));
        std::unique_ptr<ScopedEnv> path;
        if (kind == 0)
            path = std::make_unique<ScopedEnv>("PATH", QByteArray(""));
        BoxAnswer box;
        // Registered before the export, because the failure box may open while export_selected_to
        // or wait_status is running.
        answer_box(box, QMessageBox::Ok);
        QSignalSpy saved(w.get(), &ClipEditorWindow::clip_saved);
        w->export_selected_to(to_path(out_path("keep.mp4")));
        QVERIFY(wait_status(*w, QStringLiteral("Export failed")));
        QVERIFY(box.seen);
        QCOMPARE(box.title, QStringLiteral("Export failed"));
        QVERIFY(!box.text.isEmpty());
        // The box text is limited to at most 800 characters.
        QVERIFY(box.text.size() <= 800);
        QCOMPARE(saved.size(), 0);
        // A failed export leaves the file already at the target unchanged, and clip_saved is not
        // sent.
        QCOMPARE(file_bytes(out_path("keep.mp4")), QByteArray("keep me"));
        QVERIFY(leftovers(out->path(), {"keep.mp4"}).isEmpty());
    }

    // The second export is asked for at once, while the first runs. Only the second may finish:
    // one clip_saved, its name in the status, and no first.mp4 in the folder.
    void a_second_export_replaces_the_first()
    {
        auto w = window_on(clip);
        project_of(*w)->clips[0].trim_mode = 0;
        select(*w, 0);
        QSignalSpy saved(w.get(), &ClipEditorWindow::clip_saved);
        w->export_selected_to(to_path(out_path("first.mp4")));
        w->export_selected_to(to_path(out_path("second.mp4")));
        QVERIFY(wait_status(*w, QStringLiteral("Exported -> ")));
        // Leaves time for a late result of the first export to change the status.
        QTest::qWait(300);
        QCOMPARE(status_text(*w), QStringLiteral("Exported -> second.mp4"));
        QCOMPARE(saved.size(), 1);
        QVERIFY(leftovers(out->path(), {"second.mp4"}).isEmpty());
    }

    // The overlay is the silent 2 s clip at half scale from 1 s to 3 s on the new second video
    // track. It ends inside the 4 s main clip, so the render lasts 4 s and still has one audio
    // stream from the main clip.
    void render_two_tracks_with_a_silent_source()
    {
        auto w = window_on(clip);
        Project* p = project_of(*w);
        p->add_track(TrackKindVideo, QStringLiteral("V2"), QStringLiteral("test"));
        ProjectClip overlay = p->clips[0];
        overlay.source = to_path(silent);
        overlay.t_in = 0;
        overlay.t_out = 2;
        overlay.track_idx = 1; // V2: after V1, before A1
        overlay.timeline_start = 1.0;
        overlay.transform.scale_x = 0.5;
        overlay.transform.scale_y = 0.5;
        p->add_clip(overlay, QStringLiteral("test"));
        QSignalSpy saved(w.get(), &ClipEditorWindow::clip_saved);
        w->render_project_to(to_path(out_path("project.mp4")));
        // Set synchronously, before render_project_to returns.
        QCOMPARE(status_text(*w), QStringLiteral("Rendering project..."));
        QVERIFY(wait_status(*w, QStringLiteral("Rendered -> "),
                            render_progress(out_path("project.mp4"))));
        QCOMPARE(status_text(*w), QStringLiteral("Rendered -> project.mp4"));
        QCOMPARE(stream_count(out_path("project.mp4"), "v"), 1);
        QCOMPARE(stream_count(out_path("project.mp4"), "a"), 1);
        QVERIFY(std::abs(probe_duration(out_path("project.mp4")) - 4.0) < 0.2);
        QCOMPARE(saved.size(), 0); // only exports announce a saved clip
        QVERIFY(leftovers(out->path(), {"project.mp4"}).isEmpty());
    }

    void a_long_project_renders_in_runs_of_few_inputs_data()
    {
        QTest::addColumn<int>("cuts");
        QTest::addColumn<bool>("one_run"); // false: segments joined by a last run
        QTest::newRow("one clip") << 1 << true;
        QTest::newRow("14 cuts") << 14 << true;
        QTest::newRow("30 cuts") << 30 << false;
    }
    // The ffmpeg wrapper counts the "-i" arguments of each call and logs the count only for calls
    // with "-progress", that is render runs. It then hands all arguments to the real ffmpeg. Its
    // folder goes first on PATH.
    void a_long_project_renders_in_runs_of_few_inputs()
    {
        QFETCH(int, cuts);
        QFETCH(bool, one_run);
        // Each render run (one that reports its progress, unlike the waveforms' runs)
        // logs how many inputs it opens.
        const QString bin = out->path() + "/bin";
        const QString log = out->path() + "/runs.log";
        QVERIFY(!write_script(bin, "ffmpeg",
                              "n=0\nfor a in \"$@\"; do [ \"$a\" = -i ] && n=$((n+1)); done\n"
                              "case \" $* \" in *\" -progress \"*) echo $n >> '" +
                                  log.toUtf8() + "';; esac\nexec '" +
                                  vesk::media::find_ffmpeg().toUtf8() + "' \"$@\"\n")
                     .isEmpty());
        ScopedEnv path("PATH", (bin + ":" + qEnvironmentVariable("PATH")).toUtf8());
        auto w = window_on(clip);
        Project* p = project_of(*w);
        p->set_canvas(160, 120, 30);
        // Half-second cuts from all over the 4-second source, every cut its own input.
        const ProjectClip first = p->clips[0];
        p->clips.clear();
        for (int i = 0; i < cuts; ++i) {
            ProjectClip c = first;
            // (i·3 mod 7)·0.5 spreads the cuts over the source: i = 0, 1, 2, 3, 4 give t_in 0,
            // 1.5, 3.0, 1.0, 2.5. The largest t_in, 3.0, ends at 3.5, inside the 4 s clip.
            c.t_in = (i * 3 % 7) * 0.5;
            c.t_out = c.t_in + 0.5;
            // Cuts are laid end to end, so 30 cuts make a 15 s reel, which the duration check
            // expects within 0.1 s.
            c.timeline_start = 0.5 * i;
            p->clips.push_back(c);
        }
        w->render_project_to(to_path(out_path("reel.mp4")));
        QVERIFY(
            wait_status(*w, QStringLiteral("Rendered -> "), render_progress(out_path("reel.mp4"))));
        QCOMPARE(status_colour(*w), QStringLiteral("green"));
        QVERIFY(std::abs(probe_duration(out_path("reel.mp4")) - 0.5 * cuts) < 0.1);
        QCOMPARE(stream_count(out_path("reel.mp4"), "v"), 1);
        QCOMPARE(stream_count(out_path("reel.mp4"), "a"), 1);
        // One logged line per render run.
        const QList<QByteArray> runs = file_bytes(log).trimmed().split('\n');
        if (one_run) {
            QCOMPARE(runs.size(), 1);
        } else {
            // More than two runs means at least two segment runs plus the run that joins them, and
            // none may open more than kSegmentInputs inputs. The 14-cut row is expected to fit in
            // one run.
            QVERIFY2(runs.size() > 2, file_bytes(log).constData());
            for (const QByteArray& inputs : runs)
                QVERIFY2(inputs.toInt() <= kSegmentInputs, file_bytes(log).constData());
        }
        QVERIFY(leftovers(out->path(), {"reel.mp4", "runs.log"}).isEmpty());
        // After a successful render no job folder remains beside the output.
        QVERIFY(render_job_folders(out_path("reel.mp4")).isEmpty());
    }

    void render_refusals_and_failures_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("box"); // start of the box text; empty: no box
        QTest::newRow("empty PATH") << 0 << "Render setup failed (ffmpeg not found?)"
                                    << "";
        QTest::newRow("output is a source") << 1 << "Cannot render over a source of the project: "
                                            << "";
        QTest::newRow("ffmpeg cannot start") << 2 << "Render failed"
                                             << "ffmpeg could not be started: ";
        QTest::newRow("nothing to render")
            << 3 << "Nothing to render: put a video clip on a video track"
            << "";
        QTest::newRow("unwritable folder") << 4 << "Cannot write to "
                                           << "";
        QTest::newRow("corrupt source") << 5 << "Render failed"
                                        << "";
    }
    // The kind-5 row does expect a box, but its text is not fixed, so its box column stays empty
    // and the code adds "|| kind == 5" wherever a box is expected.
    void render_refusals_and_failures()
    {
        QFETCH(int, kind);
        QFETCH(QString, status);
        QFETCH(QString, box);
        const QString source = out_path("src.mp4");
        QVERIFY(QFile::copy(clip, source));
        QVERIFY(write_all(out_path("keep.mp4"), "keep me"));
        auto w = window_on(source);
        Project* p = project_of(*w);
        std::unique_ptr<ScopedEnv> path;
        QString target = out_path("keep.mp4");
        if (kind == 0)
            path = std::make_unique<ScopedEnv>("PATH", QByteArray(""));
        if (kind == 1)
            target = out->path() + "/./src.mp4";
        if (kind == 2) {
            const QString bin = out->path() + "/bin";
            // A wrapper whose interpreter line names a missing program, so ffmpeg is found on PATH
            // but cannot be started.
            write_script(bin, "ffmpeg", "exit 0\n", "#!/nonexistent/interpreter\n");
            path = std::make_unique<ScopedEnv>("PATH", bin.toUtf8());
        }
        if (kind == 3)
            p->clips[0].track_idx = 1; // on the audio track: not rendered
        if (kind == 4)
            target = out_path("keep.mp4") + "/x.mp4";
        if (kind == 5)
            p->clips[0].source = to_path(media.filePath("broken.mp4"));
        BoxAnswer answered;
        if (!box.isEmpty() || kind == 5)
            answer_box(answered, QMessageBox::Ok);
        w->render_project_to(to_path(target));
        QVERIFY(wait_status(*w, status));
        QCOMPARE(status_colour(*w), QStringLiteral("red"));
        // The box can come some time after the status turns red, so its arrival is awaited for up
        // to 30 s.
        if (!box.isEmpty() || kind == 5)
            QTRY_VERIFY_WITH_TIMEOUT(answered.seen, 30000);
        QCOMPARE(answered.seen, !box.isEmpty() || kind == 5);
        if (answered.seen) {
            QCOMPARE(answered.title, QStringLiteral("Render failed"));
            QVERIFY2(answered.text.startsWith(box), qPrintable(answered.text));
        }
        QCOMPARE(file_bytes(out_path("keep.mp4")), QByteArray("keep me"));
        QVERIFY(leftovers(out->path(), {"src.mp4", "keep.mp4"}).isEmpty());
    }

    // Sixty copies of the 4 s clip back to back (240 s) on a 1920x1080, 60 fps canvas.
    void closing_the_window_stops_the_render()
    {
        auto w = window_on(clip);
        Project* p = project_of(*w);
        // Long enough that it is still running when the window goes.
        for (int i = 1; i < 60; ++i) {
            ProjectClip c = p->clips[0];
            c.timeline_start = 4.0 * i;
            p->clips.push_back(c);
        }
        p->set_canvas(1920, 1080, 60);
        w->render_project_to(to_path(out_path("long.mp4")));
        // The render runs once its job has started ffmpeg, while the line says it renders.
        const auto running_ffmpeg = [&w]() -> qint64 {
            const RenderJob* job = w->findChild<RenderJob*>();
            const QProcess* ffmpeg = job ? job->findChild<QProcess*>() : nullptr;
            return job && job->is_running() && ffmpeg ? ffmpeg->processId() : 0;
        };
        VESK_WAIT_FOR_PROGRESS(running_ffmpeg() > 0, status_progress(*w));
        QCOMPARE(status_text(*w), QStringLiteral("Rendering project..."));
        const qint64 pid = running_ffmpeg();
        QVERIFY(alive(pid));
        // Destroying the window must end ffmpeg. The check follows at once with no wait, and alive
        // is also true for an unreaped zombie, so ffmpeg must be gone and reaped by the time the
        // destructor returns.
        w.reset();
        QVERIFY(!alive(pid));
        QVERIFY(leftovers(out->path(), {}).isEmpty());
        QVERIFY(render_job_folders(out_path("long.mp4")).isEmpty());
    }

    void upload_after_export_and_render()
    {
        FakeClipsHost host;
        QVERIFY(host.ok());
        host.set_token("test-token");
        // The host accepts "test-token", and the stored login uses that same token and the host's
        // address.
        QVERIFY(vesk::upload::save_auth(
            {QStringLiteral("test-token"), QStringLiteral("alice"), host.base_url()}));
        // The same post-save prefs as the other upload tests; with them an export goes straight on
        // to an upload.
        QVERIFY(write_popup_prefs(popup_prefs_path(), PostSaveOptions{false, true, 100, false}));
        auto w = window_on(clip);
        Project* p = project_of(*w);
        p->clips[0].t_in = 0.5;
        p->clips[0].t_out = 2.5;
        select(*w, 0);
        w->export_selected_to(to_path(out_path("goal.mp4")));
        QVERIFY(wait_status(*w, QStringLiteral("Uploaded -> ")));
        QCOMPARE(status_colour(*w), QStringLiteral("green"));
        QVERIFY(host.finalize_form());
        // The title is the export's base name, and the duration is the 0.5 to 2.5 s range
        // formatted to three decimals.
        QCOMPARE(host.finalize_form()->value("title"), QStringLiteral("goal"));
        QCOMPARE(host.finalize_form()->value("duration"), QStringLiteral("2.000"));

        // The render's result gives way to the upload's progress at once.
        w->render_project_to(to_path(out_path("whole.mp4")));
        // Waits until the host has finalised the render's upload, "whole", which replaces the
        // export's form.
        VESK_WAIT_FOR_PROGRESS(
            host.finalize_form()->value("title") == QStringLiteral("whole"),
            any_of({status_progress(*w), render_progress(out_path("whole.mp4"))}));
        QVERIFY(wait_status(*w, QStringLiteral("Uploaded -> ")));
        QVERIFY(QFile::exists(out_path("whole.mp4")));
        // Only exports send a duration; the render's upload leaves it empty.
        QVERIFY(host.finalize_form()->value("duration").isEmpty());
    }

    // The stored token differs from the one the host accepts, so the upload is refused. While a
    // login is stored, Login is disabled; after the refusal Login is enabled and Logout disabled.
    void a_refused_login_offers_login_again()
    {
        FakeClipsHost host;
        host.set_token("another-token");
        QVERIFY(vesk::upload::save_auth(
            {QStringLiteral("stale-token"), QStringLiteral("alice"), host.base_url()}));
        QVERIFY(write_popup_prefs(popup_prefs_path(), PostSaveOptions{false, true, 100, false}));
        auto w = window_on(clip);
        QVERIFY(!find_action(*w, "Login (Discord)")->isEnabled());
        select(*w, 0);
        w->export_selected_to(to_path(out_path("goal.mp4")));
        QVERIFY(wait_status(*w, QStringLiteral("Upload failed: ")));
        QVERIFY(find_action(*w, "Login (Discord)")->isEnabled());
        QVERIFY(!find_action(*w, "Logout")->isEnabled());
    }

    void without_login_the_export_offers_it_and_the_render_skips()
    {
        QVERIFY(write_popup_prefs(popup_prefs_path(), PostSaveOptions{false, true, 100, false}));
        auto w = window_on(clip);
        select(*w, 0);
        QSignalSpy saved(w.get(), &ClipEditorWindow::clip_saved);
        BoxAnswer box;
        // The "Upload skipped" box is answered No. The export itself still counts as saved.
        answer_box(box, QMessageBox::No);
        w->export_selected_to(to_path(out_path("goal.mp4")));
        QVERIFY(wait_status(*w, QStringLiteral("Upload skipped")));
        QCOMPARE(status_text(*w), QStringLiteral("Upload skipped \u2014 login required"));
        QCOMPARE(box.title, QStringLiteral("Upload skipped"));
        QCOMPARE(saved.size(), 1);

        box = BoxAnswer();
        // The handle is kept so the handler can be removed at the end; it must not answer boxes
        // after this test.
        const std::function<void()> stop_answering = answer_box(box, QMessageBox::No);
        w->render_project_to(to_path(out_path("whole.mp4")));
        QVERIFY(wait_status(*w, QStringLiteral("Rendered -> "),
                            render_progress(out_path("whole.mp4"))));
        // Gives a late box or status change time to appear before checking that the render showed
        // no box.
        QTest::qWait(300);
        QCOMPARE(status_text(*w), QStringLiteral("Rendered -> whole.mp4"));
        QVERIFY(!box.seen);
        stop_answering();
    }

    // on_open runs inside the first trigger, while the login waits. A second trigger there must
    // not open a second page. The callback then returns the token, so by the time trigger returns
    // the login is saved.
    void login_through_the_browser()
    {
        ClipEditorWindow w(fs::path(), nullptr);
        Browser browser;
        QAction* login = find_action(w, "Login (Discord)");
        browser.on_open = [&](const QUrl& url) {
            // While the login waits, neither Login nor Logout can start another.
            QVERIFY(!login->isEnabled());
            QVERIFY(!find_action(w, "Logout")->isEnabled());
            login->trigger();
            QCOMPARE(browser.opened.size(), 1);
            browser.call_back(url, "/?token=tok123&user=bob");
        };
        login->trigger();
        QCOMPARE(browser.opened.size(), 1);
        QCOMPARE(browser.opened.first().path(), QStringLiteral("/auth/login"));
        QCOMPARE(status_text(w), QStringLiteral("Logged in"));
        QCOMPARE(vesk::upload::load_auth().token, QStringLiteral("tok123"));
        QVERIFY(!login->isEnabled());
        QVERIFY(find_action(w, "Logout")->isEnabled());
    }

    // Text from the network reaches the user as written: a link or an image in the
    // callback's error or in the host's error reply is shown as its characters, never
    // rendered (a clickable link from a stranger).
    void outside_text_is_shown_literally()
    {
        // Markup that would show as a link, an image and bold text if it were rendered.
        const QString html = QStringLiteral(
            "<a href=\"http://evil.example/\">click</a><img src=\"x.png\"><b>bold</b>");
        {
            ClipEditorWindow w(fs::path(), nullptr);
            Browser browser;
            // The callback brings the markup back percent-encoded as the login error.
            browser.on_open = [&](const QUrl& url) {
                browser.call_back(url, "/?error=" + QUrl::toPercentEncoding(html));
            };
            BoxAnswer box;
            answer_box(box, QMessageBox::Ok);
            find_action(w, "Login (Discord)")->trigger();
            QTRY_VERIFY(box.seen);
            QCOMPARE(box.title, QStringLiteral("Login failed"));
            QVERIFY2(box.text.contains(html), qPrintable(box.text));
            QCOMPARE(box.format, Qt::PlainText);
        }
        FakeClipsHost host;
        // The host answers the upload start with status 500 and the markup as its JSON error.
        // Other requests get nullopt, which leaves them to the host's normal handling.
        host.set_handler([html](const HostRequest& r) -> std::optional<HostResponse> {
            if (r.path() == "/api/upload-init")
                return HostResponse::text(
                    500, QJsonDocument(QJsonObject{{QStringLiteral("error"), html}}).toJson());
            return std::nullopt;
        });
        QVERIFY(vesk::upload::save_auth(
            {QStringLiteral("test-token"), QStringLiteral("alice"), host.base_url()}));
        QVERIFY(write_popup_prefs(popup_prefs_path(), PostSaveOptions{false, true, 100, false}));
        auto w = window_on(clip);
        select(*w, 0);
        w->export_selected_to(to_path(out_path("goal.mp4")));
        QVERIFY(wait_status(*w, QStringLiteral("Upload failed: ")));
        QLabel* line = status_label(*w);
        QVERIFY2(line->text().contains(html), qPrintable(line->text()));
        QCOMPARE(line->textFormat(), Qt::PlainText);
        // Drawn as characters: as wide as the literal text, not as the word "click".
        QVERIFY(line->sizeHint().width() >= line->fontMetrics().horizontalAdvance(html));
        // Its tooltip, which shows the whole text, shows it as characters too.
        QVERIFY(!line->toolTip().contains(html));
    }

    // kill -9 of the editor (or of OBS around it) in the middle of an export or a
    // render: its ffmpeg ends with it, and the next start removes the hidden partial
    // file it left, but none that a live editor is still writing.
    void a_killed_editor_takes_its_ffmpeg_along_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("export") << "export";
        QTest::newRow("render") << "render";
    }
    // The 60 s source is made once and stays in the shared media folder for the second row. The
    // wrapper adds -re so ffmpeg reads it at real time. The helper prints one line, "<ffmpeg pid>
    // <partial path>", once its ffmpeg runs, and its stderr is passed through to the test's.
    void a_killed_editor_takes_its_ffmpeg_along()
    {
        QFETCH(QString, kind);
        // A source that takes a minute to export at its own pace, far longer than the
        // wait below: ffmpeg reads it in real time.
        const QString minute = media.filePath(QStringLiteral("minute.mp4"));
        if (!QFile::exists(minute))
            QVERIFY(make_test_clip(minute, 60.0, 160, 120, 10.0, 10, 1));
        const QString bin = out->filePath(QStringLiteral("bin"));
        QVERIFY(!write_script(bin, QStringLiteral("ffmpeg"),
                              "exec '" + vesk::media::find_ffmpeg().toUtf8() + "' -re \"$@\"\n")
                     .isEmpty());
        QProcess editor;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PATH"),
                   bin + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
        editor.setProcessEnvironment(env);
        editor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        editor.start(QStringLiteral(VESK_EXPORT_KILL_HELPER),
                     {minute, out_path(QStringLiteral("result.mp4")), kind});
        QVERIFY(editor.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(editor.canReadLine() || editor.waitForReadyRead(100), 120000);
        const QList<QByteArray> said = editor.readLine().trimmed().split(' ');
        QCOMPARE(said.size(), 2);
        const qint64 ffmpeg = said[0].toLongLong();
        const QString partial = QString::fromUtf8(said[1]);
        // process_running rather than alive, because after the editor dies ffmpeg may linger as a
        // zombie that its new parent has not reaped, which alive would still count.
        QVERIFY(process_running(ffmpeg));

        ::kill(static_cast<pid_t>(editor.processId()), SIGKILL);
        QVERIFY(editor.waitForFinished(20000));
        QTRY_VERIFY_WITH_TIMEOUT(!process_running(ffmpeg), 20000);
        QVERIFY(QFile::exists(partial));

        // A render leaves its job folder (the graph it ran) beside the partial file.
        QCOMPARE(render_job_folders(partial).size(), kind == QLatin1String("render") ? 1 : 0);

        // A live editor's partial file and job folder (this test's own) in the same folder.
        const fs::path live_output = to_path(out_path(QStringLiteral("live.mp4")));
        // A partial file and a job folder made by this test process, which is alive, so
        // remove_leftovers must keep them while it removes the killed editor's.
        const fs::path live = temporary_output_for(live_output);
        QVERIFY(write_all(to_qstring(live), "being written"));
        const fs::path live_job = job_folder_for(live_output);
        QVERIFY(fs::create_directory(live_job));
        QVERIFY(write_all(to_qstring(live_job / "graph.txt"), "nullsrc"));
        remove_leftovers();
        QVERIFY(!QFile::exists(partial));
        QVERIFY(fs::exists(live));
        QVERIFY(fs::exists(live_job / "graph.txt"));
        // Only the live job folder remains, so the killed render's job folder was removed with its
        // partial file.
        QCOMPARE(render_job_folders(partial), QStringList{to_qstring(live_job.filename())});
        QVERIFY(!QFile::exists(out_path(QStringLiteral("result.mp4"))));
        // Cleans up the live pair, after which the partial-outputs folder must be empty.
        discard_output(live);
        discard_job_folder(live_job);
        QVERIFY(render_job_folders(partial).isEmpty());
        QVERIFY(fs::is_empty(partial_outputs_dir()));
    }

    // The window is on the heap with WA_DeleteOnClose. It is closed inside on_open and deleted
    // during the qWait, within the login's own loop. The callback that follows must still store
    // the token, and the guard then shows the window is gone.
    void closing_the_window_during_the_login()
    {
        auto* w = new ClipEditorWindow(fs::path(), nullptr);
        w->setAttribute(Qt::WA_DeleteOnClose);
        w->show();
        QPointer<ClipEditorWindow> guard(w);
        Browser browser;
        browser.on_open = [&](const QUrl& url) {
            w->close();
            QTest::qWait(100); // the deferred delete runs in the login's loop
            browser.call_back(url, "/?token=tok456&user=bob");
        };
        find_action(*w, "Login (Discord)")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 30000);
        QCOMPARE(vesk::upload::load_auth().token, QStringLiteral("tok456"));
    }
};

VESK_TEST_GUI_MAIN(TestWindowExport)
#include "test_window_export.moc"
