// Where exports and renders write: the output is never one of the inputs, ffmpeg writes a
// temporary sibling, and the chosen file changes only after a clean finish.
#include "media/tools/ffmpeg_locator.h"
#include "model/paths.h"
#include "platform/process_identity.h"
#include "tests/media/tool_test_helpers.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/progress_wait.h"
#include "tests/support/test_env.h"
#include "window/output_target.h"
#include "window/render_job.h"

#include "media/graph/render_plan.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <csignal>
#include <unistd.h>

using namespace vesk::editor;
using namespace vesk::test;
namespace fs = std::filesystem;

// Registering the enum lets the spied signal arguments, held as QVariant, be turned back into an
// Outcome with value<RenderJob::Outcome>() below.
Q_DECLARE_METATYPE(vesk::editor::RenderJob::Outcome)

namespace {

// A one-second lavfi encode into `output`; `input` replaces the lavfi source when given.
QStringList encode_command(const fs::path& output, const QString& input = QString())
{
    // -nostdin keeps ffmpeg from reading the terminal, and -y lets it overwrite the output without
    // asking. Both matter because the temporary path is handed over as the output.
    QStringList cmd{vesk::media::find_ffmpeg(), QStringLiteral("-nostdin"), QStringLiteral("-y")};
    // With no input given, the synthetic testsrc2 source at 160x120 and 10 fps is used, so no
    // media file has to exist.
    if (input.isEmpty())
        cmd << "-f"
            << "lavfi"
            << "-i"
            << "testsrc2=size=160x120:rate=10";
    else
        cmd << "-i" << input;
    // -t 1 caps the encode at one second, which is the duration later checks compare against with
    // a 0.15 s tolerance. The output path goes last, where ffmpeg expects it.
    cmd << "-t"
        << "1"
        << "-c:v"
        << "libx264"
        << "-preset"
        << "ultrafast" << to_qstring(output);
    return cmd;
}

// The result of one job's ended signal. arrived stays false when no report or more than one came,
// and outcome then keeps its Failed default.
struct Ended
{
    RenderJob::Outcome outcome = RenderJob::Outcome::Failed;
    QString message;
    bool arrived = false;
};

// wait_for_progress gets the spy check as its goal and the temporary file's size as its measure of
// progress. If the wait gives up, its reason is logged and an empty Ended is returned.
Ended run_to_end(RenderJob& job, const QStringList& cmd, const fs::path& temp,
                 const fs::path& output)
{
    Ended e;
    QSignalSpy spy(&job, &RenderJob::ended);
    job.start(cmd, temp, output);
    // The render's progress: its temporary output growing.
    const ProgressWait waited =
        wait_for_progress([&spy] { return !spy.isEmpty(); }, file_size_of(to_qstring(temp)));
    if (!waited) {
        qWarning("the render did not end: %s", qPrintable(waited.why));
        return e;
    }
    // The short wait gives a duplicate ended emission time to show up, because exactly one report
    // is required.
    QTest::qWait(30);
    if (spy.size() != 1)
        return e;
    e.arrived = true;
    // The signal carries the outcome first and a message second.
    e.outcome = spy.first().at(0).value<RenderJob::Outcome>();
    e.message = spy.first().at(1).toString();
    return e;
}

// Signal 0 sends nothing and only asks whether the pid can be signalled. Pids of 0 or below are
// refused because kill() treats them as process groups.
bool process_alive(qint64 pid)
{
    return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0;
}

} // namespace

// The test class shares tmp across its test functions, and initTestCase fills it once.
class TestOutputTarget : public QObject
{
    Q_OBJECT
    QTemporaryDir tmp;

    QString path(const QString& name) const { return tmp.filePath(name); }

private Q_SLOTS:
    // src.mp4 gets a symbolic link and a POSIX hard link, other.mp4 is a distinct file, and a/b
    // exists so that the ../ rows resolve through real folders. The files are not video, since
    // only their identity matters.
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        QVERIFY(!vesk::media::find_ffmpeg().isEmpty());
        QDir(tmp.path()).mkpath(QStringLiteral("a/b"));
        QVERIFY(write_all(path("src.mp4"), "source bytes"));
        QVERIFY(write_all(path("other.mp4"), "other bytes"));
        QVERIFY(QFile::link(path("src.mp4"), path("link.mp4")));
        QVERIFY(::link(QFile::encodeName(path("src.mp4")).constData(),
                       QFile::encodeName(path("hard.mp4")).constData()) == 0);
    }

    // Every spelling of src.mp4 must collide: the literal name, dot segments, a symbolic link and
    // a hard link. A different existing file or a new name must not.
    void output_equal_to_an_input_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<bool>("collides");
        QTest::newRow("same name") << path("src.mp4") << true;
        QTest::newRow("dot segment") << tmp.path() + "/./src.mp4" << true;
        QTest::newRow("a/../") << tmp.path() + "/a/../src.mp4" << true;
        QTest::newRow("a/b/../../") << tmp.path() + "/a/b/../../src.mp4" << true;
        QTest::newRow("symbolic link") << path("link.mp4") << true;
        QTest::newRow("hard link") << path("hard.mp4") << true;
        QTest::newRow("another file") << path("other.mp4") << false;
        QTest::newRow("new file") << path("new.mp4") << false;
    }
    void output_equal_to_an_input()
    {
        QFETCH(QString, output);
        QFETCH(bool, collides);
        // A missing input comes first, so it must be passed over rather than match or end the
        // search. A collision shows as a non-empty result.
        const std::vector<fs::path> inputs{to_path(path("missing.mp4")), to_path(path("src.mp4"))};
        QCOMPARE(!input_overwritten_by(to_path(output), inputs).empty(), collides);
    }

    void relative_output_equal_to_an_input()
    {
        // The working directory moves to tmp, so relative names resolve there. ok() must hold
        // before the relative checks mean anything.
        ScopedCurrentDir cd(tmp.path());
        QVERIFY(cd.ok());
        QVERIFY(same_existing_file(to_path("./src.mp4"), to_path(path("src.mp4"))));
        QVERIFY(same_existing_file(to_path("src.mp4"), to_path("a/../src.mp4")));
    }

    void folder_problems()
    {
        // An existing, writable folder gives an empty string, meaning no problem.
        QVERIFY(output_folder_problem(to_path(path("x.mp4"))).isEmpty());
        const QString missing = output_folder_problem(to_path(path("nope/x.mp4")));
        QVERIFY2(missing.startsWith(QStringLiteral("Cannot write to ")), qPrintable(missing));
        // A "folder" that is a regular file fails for root too.
        const QString below_file = output_folder_problem(to_path(path("src.mp4/x.mp4")));
        // The message names the regular file that stands where the folder should be.
        QVERIFY(below_file.startsWith(QStringLiteral("Cannot write to %1: ").arg(path("src.mp4"))));
        // Root is not held back by permission bits, so the read-only case is checked only for
        // other users.
        if (::geteuid() != 0) {
            QDir(tmp.path()).mkpath(QStringLiteral("ro"));
            QFile::setPermissions(path("ro"), QFile::ReadOwner | QFile::ExeOwner);
            QVERIFY(!output_folder_problem(to_path(path("ro/x.mp4"))).isEmpty());
            // Write permission comes back, so the directory can be removed later.
            QFile::setPermissions(path("ro"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        // Checking folders must not leave any entry in tmp beyond the names given, as judged by
        // leftovers.
        QVERIFY(leftovers(tmp.path(), {"src.mp4", "other.mp4", "link.mp4", "hard.mp4"}).isEmpty());
    }

    void temporary_name_is_a_hidden_mp4_sibling()
    {
        // A name with accents and a space checks that temporary naming copes with such names.
        const fs::path out = to_path(path("Résumé clip.mp4"));
        const fs::path t1 = temporary_output_for(out);
        const fs::path t2 = temporary_output_for(out);
        QCOMPARE(t1.parent_path(), out.parent_path());
        QVERIFY(to_qstring(t1.filename()).startsWith(QLatin1Char('.')));
        QCOMPARE(t1.extension(), fs::path(".mp4"));
        // Two calls for the same output give different names, and neither file exists yet, so each
        // call makes a fresh, unused name.
        QVERIFY(t1 != t2);
        QVERIFY(!fs::exists(t1));
    }

    void render_replaces_the_file_only_when_done()
    {
        QTemporaryDir dir;
        const fs::path output = to_path(dir.filePath("out.mp4"));
        // The chosen file already holds other bytes, so the check below shows it was replaced by
        // the one-second encode.
        QVERIFY(write_all(dir.filePath("out.mp4"), "older render"));
        const fs::path temp = temporary_output_for(output);
        RenderJob job;
        const Ended e = run_to_end(job, encode_command(temp), temp, output);
        QVERIFY(e.arrived);
        QCOMPARE(e.outcome, RenderJob::Outcome::Finished);
        QVERIFY(std::abs(probe_duration(dir.filePath("out.mp4")) - 1.0) < 0.15);
        QVERIFY(leftovers(dir.path(), {"out.mp4"}).isEmpty());
    }

    void failures_leave_the_chosen_file_alone_data()
    {
        // kind picks which way the run fails. Each row must report Failed and leave out.mp4
        // untouched.
        QTest::addColumn<int>("kind"); // 0 corrupt input, 1 cannot start, 2 killed, 3 empty PATH
        QTest::newRow("corrupt source") << 0;
        QTest::newRow("ffmpeg cannot start") << 1;
        QTest::newRow("ffmpeg killed") << 2;
    }
    void failures_leave_the_chosen_file_alone()
    {
        QFETCH(int, kind);
        QTemporaryDir dir;
        const fs::path output = to_path(dir.filePath("out.mp4"));
        QVERIFY(write_all(dir.filePath("out.mp4"), "keep me"));
        // 4096 bytes of 'x' are not a readable media file, so ffmpeg fails on it in kind 0. The
        // file is written in every row, which is why it is among the allowed leftovers.
        QVERIFY(write_all(dir.filePath("corrupt.mp4"), QByteArray(4096, 'x')));
        const fs::path temp = temporary_output_for(output);
        QStringList cmd = encode_command(temp, kind == 0 ? dir.filePath("corrupt.mp4") : QString());
        // The program becomes a script whose first line names an interpreter that does not exist,
        // so the process cannot be started at all.
        if (kind == 1)
            cmd[0] = write_script(dir.path() + "/bin", "ffmpeg", "exit 0\n",
                                  "#!/nonexistent/interpreter\n");
        // The shell writes a few bytes into the temporary file and then kills itself with SIGKILL.
        // "sh" becomes $0 and the temporary path $1. A crashed run therefore leaves a partial file
        // that must still be cleared away.
        if (kind == 2)
            cmd = QStringList{QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                              QStringLiteral("echo partial > \"$1\"; kill -9 $$"),
                              QStringLiteral("sh"), to_qstring(temp)};
        RenderJob job;
        const Ended e = run_to_end(job, cmd, temp, output);
        QVERIFY(e.arrived);
        QCOMPARE(e.outcome, RenderJob::Outcome::Failed);
        QVERIFY(!e.message.isEmpty());
        if (kind == 1)
            QVERIFY2(e.message.startsWith(QStringLiteral("ffmpeg could not be started: ")),
                     qPrintable(e.message));
        if (kind == 0)
            QVERIFY2(e.message.contains(QStringLiteral("corrupt.mp4")), qPrintable(e.message));
        // Whatever way the run failed, the chosen file keeps its old bytes.
        QCOMPARE(file_bytes(dir.filePath("out.mp4")), QByteArray("keep me"));
        QVERIFY(leftovers(dir.path(), {"out.mp4", "corrupt.mp4"}).isEmpty());
    }

    void stop_ends_ffmpeg_and_leaves_nothing()
    {
        QTemporaryDir dir;
        const fs::path output = to_path(dir.filePath("out.mp4"));
        const fs::path temp = temporary_output_for(output);
        QStringList cmd = encode_command(temp);
        // The one-second limit becomes 600 s, so ffmpeg is surely still running when it is
        // stopped.
        cmd[cmd.indexOf("-t") + 1] = QStringLiteral("600"); // far longer than the test
        // The job lives on the heap, so deleting it after stop can be checked not to report a
        // second time.
        auto* job = new RenderJob;
        QSignalSpy spy(job, &RenderJob::ended);
        job->start(cmd, temp, output);
        // The temporary file existing shows that ffmpeg has started writing.
        QTRY_VERIFY_WITH_TIMEOUT(fs::exists(temp), 30000);
        // The job's QProcess child is found by its type, to learn the pid of ffmpeg.
        const qint64 pid = job->findChild<QProcess*>()->processId();
        QVERIFY(process_alive(pid));
        job->stop();
        QCOMPARE(spy.size(), 1); // reported before stop returns
        QCOMPARE(spy.first().at(0).value<RenderJob::Outcome>(), RenderJob::Outcome::Stopped);
        QVERIFY(!process_alive(pid));
        QVERIFY(!fs::exists(temp));
        QVERIFY(!fs::exists(output));
        delete job;
        QCOMPARE(spy.size(), 1);
    }

    void a_plan_runs_step_by_step_and_its_folder_goes_at_any_ending_data()
    {
        QTest::addColumn<int>("ending"); // 0 finished, 1 the second run fails, 2 stopped
        QTest::newRow("finished") << 0;
        QTest::newRow("second run fails") << 1;
        QTest::newRow("stopped in the second run") << 2;
    }
    void a_plan_runs_step_by_step_and_its_folder_goes_at_any_ending()
    {
        QFETCH(int, ending);
        QTemporaryDir dir;
        const fs::path output = to_path(dir.filePath("out.mp4"));
        const fs::path temp = temporary_output_for(output);
        // Plan files go in this folder, which must not exist before start.
        const fs::path folder = job_folder_for(output);
        QVERIFY(!fs::exists(folder));
        // The first run writes its intermediate file into the job folder.
        const QString part = to_qstring(folder / "part.mkv");
        // The first run reads its graph from a file of the plan, the second encodes what
        // the first wrote.
        RenderPlan plan;
        plan.program = vesk::media::find_ffmpeg();
        plan.files = {{QStringLiteral("graph.txt"),
                       QStringLiteral("testsrc2=size=160x120:rate=10:duration=1[v]")}};
        // -progress pipe:1 makes ffmpeg print machine-readable progress on stdout. ffv1 keeps the
        // intermediate file lossless.
        plan.steps.push_back({{"-nostdin", "-y", "-progress", "pipe:1", "-filter_complex_script",
                               to_qstring(folder / "graph.txt"), "-map", "[v]", "-c:v", "ffv1",
                               part},
                              1.0,
                              1.0});
        QStringList second{"-nostdin", "-y", "-progress", "pipe:1", "-i", part};
        // second[5] is the value after -i. It is swapped for a file that is never written, so the
        // second run fails.
        if (ending == 1)
            second[5] = to_qstring(folder / "missing.mkv");
        // -re reads the unbounded lavfi source at real time, so the second run is still going when
        // it is stopped.
        if (ending == 2)
            second = QStringList{"-nostdin", "-y", "-re", "-f", "lavfi", "-i",
                                 "testsrc2=size=160x120:rate=10"};
        second << "-c:v" << "libx264" << "-preset" << "ultrafast" << to_qstring(temp);
        plan.steps.push_back({second, 1.0, 1.0});
        auto* job = new RenderJob;
        QSignalSpy ended(job, &RenderJob::ended);
        QSignalSpy progress(job, &RenderJob::progress);
        job->start(plan, folder, temp, output);
        if (ending == 2) {
            QTRY_VERIFY_WITH_TIMEOUT(fs::exists(temp), 30000);
            // The job's folder is this user's alone.
            QCOMPARE(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
            job->stop();
        }
        // Every ending, including a stop, must bring one report within 60 s.
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 60000);
        const auto outcome = ended.first().at(0).value<RenderJob::Outcome>();
        // Indexed by the ending column: 0 Finished, 1 Failed, 2 Stopped.
        const RenderJob::Outcome wanted[] = {RenderJob::Outcome::Finished,
                                             RenderJob::Outcome::Failed,
                                             RenderJob::Outcome::Stopped};
        QCOMPARE(outcome, wanted[ending]);
        if (ending == 0) {
            QVERIFY(std::abs(probe_duration(dir.filePath("out.mp4")) - 1.0) < 0.15);
            // Progress went through both runs.
            QVERIFY(!progress.isEmpty());
            // A last value above 0.9 shows that progress is reported over the whole plan and comes
            // close to complete.
            QVERIFY(progress.last().at(0).toDouble() > 0.9);
        }
        // The job folder is gone whatever the ending.
        QVERIFY(!fs::exists(folder));
        // Only a finished render leaves a file, out.mp4. A failed or stopped run leaves nothing.
        QVERIFY(leftovers(dir.path(), ending == 0 ? QStringList{"out.mp4"} : QStringList{})
                    .isEmpty());
        delete job;
        QCOMPARE(ended.size(), 1);
    }

    void the_sweep_takes_only_a_dead_renders_own_files_data()
    {
        // What sits where a dead editor's record says its job folder is.
        QTest::addColumn<int>("planted"); // 0 its folder, 1 a link to another folder,
                                          // 2 a record naming another folder
        QTest::newRow("the job folder with a file of someone else") << 0;
        QTest::newRow("a link in the folder's place") << 1;
        QTest::newRow("a record naming another folder") << 2;
    }
    void the_sweep_takes_only_a_dead_renders_own_files()
    {
        QFETCH(int, planted);
        QTemporaryDir dir;
        const fs::path here = to_path(dir.path());
        // A job of this very process id that started at another moment: a dead editor.
        vesk::platform::ProcessIdentity dead = vesk::platform::this_process();
        ++dead.started;
        const QString name =
            QStringLiteral(".vesk-%1-0badf00d.render").arg(vesk::platform::identity_text(dead));
        const fs::path folder = here / to_path(name);
        // elsewhere holds files named like a plan's files, and each of them must survive the
        // sweep.
        const fs::path elsewhere = here / "elsewhere";
        fs::create_directories(elsewhere);
        const QStringList plan_files{"graph.txt", "segments.txt", "segment-0001.txt",
                                     "segment-0001.mov"};
        for (const QString& f : plan_files)
            QVERIFY(write_all(to_qstring(elsewhere / to_path(f)), "bytes"));
        // recorded is what the record file will name as the dead job's folder.
        fs::path recorded = folder;
        if (planted == 0) {
            // A real job folder with the plan's files, a file not belonging to the render, and a
            // symbolic link named like a segment.
            fs::create_directory(folder);
            for (const QString& f : plan_files)
                QVERIFY(write_all(to_qstring(folder / to_path(f)), "bytes"));
            QVERIFY(write_all(to_qstring(folder / "notes.txt"), "not the render's"));
            // A link named as a segment is removed itself, never what it names.
            fs::create_symlink(elsewhere / "graph.txt", folder / "segment-0002.mov");
        } else if (planted == 1) {
            // The folder's name is a symbolic link to elsewhere.
            fs::create_directory_symlink(elsewhere, folder);
        } else {
            // The folder is never made, and the record points straight at elsewhere.
            recorded = elsewhere;
        }
        fs::create_directories(partial_outputs_dir());
        // The record is named like the job folder and holds the recorded path in UTF-8.
        QVERIFY(write_all(to_qstring(partial_outputs_dir() / to_path(name)),
                          to_qstring(recorded).toUtf8()));

        remove_abandoned_outputs();
        // No row may take anything from elsewhere.
        for (const QString& f : plan_files)
            QVERIFY2(fs::exists(elsewhere / to_path(f)), qPrintable(f));
        if (planted == 0) {
            // The plan files and the link go, and notes.txt stays, so the folder itself remains.
            QCOMPARE(QDir(to_qstring(folder))
                         .entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                    QDir::NoDotAndDotDot),
                     QStringList{"notes.txt"});
        } else {
            // symlink_status sees a link itself, so neither a folder nor a link may be left at
            // that name.
            QVERIFY(!fs::exists(fs::symlink_status(folder)));
        }
        // In every row, the record of the dead job is removed.
        QVERIFY(!fs::exists(partial_outputs_dir() / to_path(name)));
    }

    void destroying_a_running_job_ends_ffmpeg_silently()
    {
        QTemporaryDir dir;
        const fs::path output = to_path(dir.filePath("out.mp4"));
        const fs::path temp = temporary_output_for(output);
        QStringList cmd = encode_command(temp);
        cmd[cmd.indexOf("-t") + 1] = QStringLiteral("600");
        auto* job = new RenderJob;
        int reports = 0;
        // A plain counter stands in for a spy, so deleting the job cannot take the counting object
        // down with it.
        QObject::connect(job, &RenderJob::ended, [&] { ++reports; });
        job->start(cmd, temp, output);
        QTRY_VERIFY_WITH_TIMEOUT(fs::exists(temp), 30000);
        const qint64 pid = job->findChild<QProcess*>()->processId();
        // Deleting a running job must end ffmpeg without emitting ended.
        delete job;
        QCOMPARE(reports, 0);
        QVERIFY(!process_alive(pid));
        // Nothing remains in dir, the temporary file included.
        QVERIFY(leftovers(dir.path(), {}).isEmpty());
    }
};

VESK_TEST_GUI_MAIN(TestOutputTarget)
#include "test_output_target.moc"
