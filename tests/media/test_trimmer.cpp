/*
 * Tests Trimmer, which exports a time range of a source file with ffmpeg, reports progress
 * fractions and ends with a finished signal carrying an exit code and a text tail. Bad arguments,
 * a missing ffmpeg and an output that is the source are refused inside start, which emits finished
 * with -1 before it returns. The real exports go through run, which waits for that single finished
 * signal and collects code, tail and progress values; ffprobe helpers then check the output.
 * initTestCase must run first, because it makes the out folder and the source clip that most tests
 * share. Failure and stop tests put a script named ffmpeg first on PATH through ScopedEnv.
 */
#include "media/tools/trimmer.h"
#include "model/paths.h"
#include "tests/media/tool_test_helpers.h"
#include "tests/support/progress_wait.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <cmath>
#include <memory>

namespace fs = std::filesystem;
using namespace vesk::media;
using namespace vesk::test;
using vesk::editor::to_path;

namespace {

// What one export reported, filled in by run and left at its defaults when the export did not end
// with exactly one finished signal.
struct Outcome
{
    // Stays -999 on a timeout or a duplicate report, so any comparison against 0, -1 or an ffmpeg
    // exit status fails.
    int code = -999;
    QString tail;
    QList<double> progress;
};

// An export's progress: the fractions it reported and the output it wrote.
Progress export_progress(const QSignalSpy& progress, const QString& output)
{
    // Two measures that grow while an export advances, the number of progress signals so far and
    // the output's size, so the wait can tell a slow export from a stalled one.
    return any_of(
        {[&progress] { return QString::number(progress.count()); }, file_size_of(output)});
}

} // namespace

class TestTrimmer : public QObject
{
    Q_OBJECT

    QTemporaryDir tmp;
    // Set in initTestCase; tests that copy or cut it depend on it having been written there.
    QString clip; // 6 s, 320x240 at 30 fps, keyframe every second, one audio track

    // Outputs go under tmp/out, which initTestCase creates, so no test relies on the trimmer
    // making folders.
    QString out(const QString& name) const { return tmp.filePath(QStringLiteral("out/") + name); }

    // Runs one export to its end and collects what the trimmer reported.
    static Outcome run(const QString& source, const QString& output, double t_in, double t_out,
                       int mode, bool mute = false, int volume = 100, int fps = 0, int height = 0)
    {
        // Returned unchanged on a timeout, which leaves code at -999.
        Outcome o;
        Trimmer t;
        QSignalSpy finished(&t, &Trimmer::finished);
        QSignalSpy progress(&t, &Trimmer::progress);
        // start takes fps and height before mute and volume, which is not the order of run's own
        // parameters.
        t.start(to_path(source), to_path(output), t_in, t_out, mode, fps, height, mute, volume);
        // Waits until finished has fired; waited.why explains a failure.
        const ProgressWait waited = wait_for_progress([&finished] { return !finished.isEmpty(); },
                                                      export_progress(progress, output));
        if (!waited) {
            qWarning("the export did not finish: %s", qPrintable(waited.why));
            return o;
        }
        QTest::qWait(50); // a second finished would show up here
        // More than one report counts as a failure and yields code -999.
        if (finished.size() != 1)
            return o;
        // finished carries the exit code first and the tail second.
        o.code = finished.first().at(0).toInt();
        o.tail = finished.first().at(1).toString();
        // Each progress signal's first argument is a fraction, kept in the order it arrived.
        for (const QList<QVariant>& p : progress)
            o.progress << p.at(0).toDouble();
        return o;
    }

    // Requires at least one value, each in [0, 1], none lower than the one before, and the last
    // above 0.95; for example 0.2, 0.6, 0.98 passes, while 0.6, 0.4 or a run stopping at 0.9
    // fails.
    static void verify_progress(const QList<double>& values)
    {
        QVERIFY(!values.isEmpty());
        for (int i = 0; i < values.size(); ++i) {
            QVERIFY(values[i] >= 0.0 && values[i] <= 1.0);
            if (i > 0)
                QVERIFY(values[i] >= values[i - 1]);
        }
        QVERIFY2(values.last() > 0.95, qPrintable(QString::number(values.last())));
    }

private Q_SLOTS:
    // Runs once before every other test: creates out/ and the clip described on the field.
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        QDir().mkpath(tmp.filePath(QStringLiteral("out")));
        clip = tmp.filePath(QStringLiteral("source.mp4"));
        QVERIFY(make_test_clip(clip, 6.0, 320, 240, 30.0, 30, 1));
    }

    // --- refused before ffmpeg runs ---------------------------------------------

    void setup_errors_data()
    {
        // Every row must be refused inside start with code -1 and exactly this message.
        QTest::addColumn<double>("t_in");
        QTest::addColumn<double>("t_out");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("fps");
        QTest::addColumn<bool>("hide_ffmpeg");
        QTest::addColumn<QString>("message");
        // An equal in and out point is refused with the same message as a reversed range.
        QTest::newRow("empty range")
            << 2.0 << 2.0 << 0 << 0 << false << "t_out must be greater than t_in";
        QTest::newRow("reversed range")
            << 3.0 << 2.0 << 1 << 0 << false << "t_out must be greater than t_in";
        // PATH is emptied for this row, so ffmpeg cannot be found.
        QTest::newRow("no ffmpeg") << 0.0 << 2.0 << 0 << 0 << true << "ffmpeg not found on PATH";
        // Mode 1 is stream copy; a frame rate of 30 with it is refused.
        QTest::newRow("copy with frame rate")
            << 0.0 << 2.0 << 1 << 30 << false
            << "target_fps/target_height require precise mode (stream-copy can't rescale or "
               "change framerate)";
    }

    void setup_errors()
    {
        QFETCH(double, t_in);
        QFETCH(double, t_out);
        QFETCH(int, mode);
        QFETCH(int, fps);
        QFETCH(bool, hide_ffmpeg);
        QFETCH(QString, message);
        // Held in a unique_ptr so PATH is replaced only for the row that hides ffmpeg and restored
        // when the pointer goes out of scope.
        std::unique_ptr<ScopedEnv> path;
        if (hide_ffmpeg)
            path = std::make_unique<ScopedEnv>("PATH", QByteArray(""));
        Trimmer t;
        QSignalSpy finished(&t, &Trimmer::finished);
        t.start(to_path(clip), to_path(out(QStringLiteral("setup.mp4"))), t_in, t_out, mode, fps, 0,
                false, 100);
        // Checked straight after start without running the event loop, so the report must be
        // emitted synchronously.
        QCOMPARE(finished.size(), 1); // inside start
        QCOMPARE(finished.first().at(0).toInt(), -1);
        QCOMPARE(finished.first().at(1).toString(), message);
        QVERIFY(!t.is_running());
        // A refused export must leave no output file behind.
        QVERIFY(!QFileInfo::exists(out(QStringLiteral("setup.mp4"))));
    }

    void output_onto_the_source_is_refused_data()
    {
        QTest::addColumn<QString>("spelling"); // relative to the source's folder
        QTest::addColumn<QString>("link");     // "", "symlink" or "hardlink"
        QTest::newRow("same text") << "self.mp4"
                                   << "";
        QTest::newRow("dot segment") << "./self.mp4"
                                     << "";
        // Resolves through the out folder the test creates, back to the source.
        QTest::newRow("dot-dot segment") << "out/../self.mp4"
                                         << "";
        // Joined as dir + '/' + spelling this yields a double slash before self.mp4.
        QTest::newRow("double slash") << "/self.mp4"
                                      << "";
        QTest::newRow("symbolic link") << "link.mp4"
                                       << "symlink";
        // A hard link has a different path but is the same file, so path text alone cannot reveal
        // it.
        QTest::newRow("hard link") << "hard.mp4"
                                   << "hardlink";
    }

    void output_onto_the_source_is_refused()
    {
        QFETCH(QString, spelling);
        QFETCH(QString, link);
        // All rows share this folder; the source is copied only once.
        const QString dir = tmp.filePath(QStringLiteral("self"));
        QDir().mkpath(dir + QStringLiteral("/out"));
        const QString source = dir + QStringLiteral("/self.mp4");
        if (!QFileInfo::exists(source))
            QVERIFY(QFile::copy(clip, source));
        const QString output = dir + QLatin1Char('/') + spelling;
        // QFile::link and create_hard_link fail when the name already exists, so a link left by an
        // earlier run is removed first.
        if (!link.isEmpty())
            QFile::remove(output);
        if (link == QLatin1String("symlink"))
            QVERIFY(QFile::link(source, output));
        else if (link == QLatin1String("hardlink"))
            fs::create_hard_link(to_path(source), to_path(output));
        // Kept to prove the source bytes are unchanged after the refusal.
        const QByteArray before = read_all(source);

        // A stand-in ffmpeg leaves a mark when it runs at all.
        const QString mark = dir + QStringLiteral("/ran");
        // The script only creates the empty mark file, so the mark exists if the trimmer ever
        // launched ffmpeg.
        const QString spy = write_script(dir + QStringLiteral("/bin"), QStringLiteral("ffmpeg"),
                                         ": > '" + mark.toUtf8() + "'\n");
        // PATH holds only the script's folder.
        ScopedEnv path("PATH", QFileInfo(spy).absolutePath().toUtf8());
        Trimmer t;
        QSignalSpy finished(&t, &Trimmer::finished);
        t.start(to_path(source), to_path(output), 0.0, 2.0, 1, 0, 0, false, 100);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().at(0).toInt(), -1);
        QCOMPARE(finished.first().at(1).toString(),
                 QStringLiteral("the output file must not be the source file"));
        // Gives any process started in the background time to run before the mark is checked.
        QTest::qWait(100);
        QVERIFY(!QFileInfo::exists(mark));
        QCOMPARE(read_all(source), before);
    }

    // --- real exports -------------------------------------------------------------

    void stream_copy_cuts_at_keyframes()
    {
        const QString o = out(QStringLiteral("copy.mp4"));
        // With a keyframe every second, 1.0 and 4.0 fall on keyframes, so a stream copy yields 3.0
        // s within 0.1.
        const Outcome r = run(clip, o, 1.0, 4.0, 1);
        QCOMPARE(r.code, 0);
        QVERIFY(std::abs(probe_duration(o) - 3.0) < 0.1);
        // The source's one audio track is kept.
        QCOMPARE(stream_count(o, QStringLiteral("a")), 1);
        verify_progress(r.progress);
    }

    void precise_cuts_at_the_frame()
    {
        const QString o = out(QStringLiteral("precise.mp4"));
        // 1.5 and 3.5 lie between keyframes; precise mode (0) must still yield 2.0 s within 0.05,
        // and the tail is printed on failure.
        const Outcome r = run(clip, o, 1.5, 3.5, 0);
        QCOMPARE(r.code, 0);
        QVERIFY2(std::abs(probe_duration(o) - 2.0) < 0.05, qPrintable(r.tail));
        verify_progress(r.progress);
    }

    void precise_targets_change_size_and_rate()
    {
        const QString o = out(QStringLiteral("scaled.mp4"));
        // Fps 15 and height 120: the 320x240 clip keeps its aspect, so the expected width is 160.
        QCOMPARE(run(clip, o, 0.0, 1.0, 0, false, 100, 15, 120).code, 0);
        // Prints width, height and frame rate of the first video stream as bare comma-separated
        // values.
        const ToolRun r = run_tool(QStringLiteral("ffprobe"),
                                   {QStringLiteral("-v"), QStringLiteral("error"),
                                    QStringLiteral("-select_streams"), QStringLiteral("v:0"),
                                    QStringLiteral("-show_entries"),
                                    QStringLiteral("stream=width,height,r_frame_rate"),
                                    QStringLiteral("-of"), QStringLiteral("csv=p=0"), o});
        QCOMPARE(QString::fromUtf8(r.out).trimmed(), QStringLiteral("160,120,15/1"));
    }

    void mute_drops_the_audio_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("stream copy") << 1;
        QTest::newRow("precise") << 0;
    }

    void mute_drops_the_audio()
    {
        QFETCH(int, mode);
        // Output named after the mode, mute1.mp4 or mute0.mp4, so rows do not overwrite each
        // other.
        const QString o = out(QStringLiteral("mute%1.mp4").arg(mode));
        QCOMPARE(run(clip, o, 1.0, 3.0, mode, true).code, 0);
        QCOMPARE(stream_count(o, QStringLiteral("a")), 0);
        QCOMPARE(stream_count(o, QStringLiteral("v")), 1);
    }

    void half_volume_is_about_minus_six_db()
    {
        const QString full = out(QStringLiteral("vol100.mp4"));
        const QString half = out(QStringLiteral("vol50.mp4"));
        QCOMPARE(run(clip, full, 1.0, 3.0, 0, false, 100).code, 0);
        QCOMPARE(run(clip, half, 1.0, 3.0, 0, false, 50).code, 0);
        const std::optional<double> a = mean_volume_db(full);
        const std::optional<double> b = mean_volume_db(half);
        QVERIFY(a && b);
        // Volume 50 halves the amplitude, and 20·log10(0.5) ≈ -6.02 dB, so the difference plus
        // 6.02 must be within 0.5 of zero.
        QVERIFY2(std::abs((*b - *a) + 6.02) < 0.5, qPrintable(QString::number(*b - *a)));
    }

    void precise_export_past_the_end_fails()
    {
        // Starts at 10 s of a 6 s clip; the export must fail with -1 and a tail saying no video
        // frames came out.
        const Outcome r = run(clip, out(QStringLiteral("past.mp4")), 10.0, 12.0, 0);
        QCOMPARE(r.code, -1);
        QVERIFY2(r.tail.contains(QStringLiteral("no video frames were exported")),
                 qPrintable(r.tail));
    }

    void precise_export_of_audio_only_source_succeeds()
    {
        const QString audio = tmp.filePath(QStringLiteral("tone.m4a"));
        // Makes a 3 s AAC sine with no video stream.
        QCOMPARE(run_tool(QStringLiteral("ffmpeg"),
                          {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                           QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                           QStringLiteral("sine=duration=3"), QStringLiteral("-c:a"),
                           QStringLiteral("aac"), audio})
                     .exit_code,
                 0);
        // The precise export of 0.5 to 2.0 s of that audio-only file must end with code 0.
        QCOMPARE(run(audio, out(QStringLiteral("tone.mp4")), 0.5, 2.0, 0).code, 0);
    }

    void awkward_paths_data()
    {
        QTest::addColumn<QString>("name");
        // Each name is also its row tag.
        for (const QString& n : awkward_names())
            QTest::newRow(qPrintable(n)) << n;
    }

    void awkward_paths()
    {
        QFETCH(QString, name);
        // The folder itself has a space, a non-ASCII letter, a percent sign, a comma and a colon.
        const QString dir = tmp.filePath(QStringLiteral("awkward ü%,:"));
        QDir().mkpath(dir);
        const QString source = QDir(dir).filePath(name);
        if (!QFileInfo::exists(source))
            QVERIFY(QFile::copy(clip, source));
        const QString output = QDir(dir).filePath(QStringLiteral("export ") + name);
        // A stream copy of 0 to 2 s must succeed and keep more than 1.5 s.
        QCOMPARE(run(source, output, 0.0, 2.0, 1).code, 0);
        QVERIFY(probe_duration(output) > 1.5);
    }

    // --- failures and stopping --------------------------------------------------

    void ffmpeg_failure_passes_code_and_tail()
    {
        const QString text = tmp.filePath(QStringLiteral("notes.mp4"));
        // Text with an .mp4 name, which ffmpeg cannot read.
        QVERIFY(write_all(text, "not a video\n"));
        const Outcome r = run(text, out(QStringLiteral("notes_export.mp4")), 0.0, 1.0, 0);
        // A positive code is ffmpeg's own exit status, passed through with its error output as the
        // tail.
        QVERIFY(r.code > 0);
        QVERIFY(!r.tail.isEmpty());
    }

    void error_tail_holds_the_last_forty_lines()
    {
        const QString fake = write_script(
            tmp.filePath(QStringLiteral("noisy")), QStringLiteral("ffmpeg"),
            "i=0\nwhile [ $i -lt 100 ]; do echo \"error line $i\" >&2; i=$((i+1)); done\nexit 3\n");
        ScopedEnv path("PATH", QFileInfo(fake).absolutePath().toUtf8());
        const Outcome r = run(clip, out(QStringLiteral("noisy.mp4")), 0.0, 1.0, 0);
        // The script's exit status arrives unchanged.
        QCOMPARE(r.code, 3);
        const QStringList lines = r.tail.split(QLatin1Char('\n'));
        // Only the last 40 of 100 lines are kept, so the first kept line is number 60; exactly 40
        // after splitting means no trailing empty line.
        QCOMPARE(lines.size(), 40);
        QCOMPARE(lines.first(), QStringLiteral("error line 60"));
        QCOMPARE(lines.last(), QStringLiteral("error line 99"));
    }

    void ffmpeg_that_cannot_start_still_finishes()
    {
        // The shebang names a missing interpreter, so ffmpeg is found on PATH but cannot be
        // executed; that is only known after start, hence QTRY.
        const QString fake =
            write_script(tmp.filePath(QStringLiteral("broken")), QStringLiteral("ffmpeg"),
                         "exit 0\n", "#!/nonexistent/interpreter\n");
        ScopedEnv path("PATH", QFileInfo(fake).absolutePath().toUtf8());
        Trimmer t;
        QSignalSpy finished(&t, &Trimmer::finished);
        t.start(to_path(clip), to_path(out(QStringLiteral("broken.mp4"))), 0.0, 1.0, 0, 0, 0, false,
                100);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
        QCOMPARE(finished.first().at(0).toInt(), -1);
        QVERIFY2(finished.first().at(1).toString().contains(QStringLiteral("could not be started")),
                 qPrintable(finished.first().at(1).toString()));
        QVERIFY(!t.is_running());
        // No second report may follow after the failed launch.
        QTest::qWait(100);
        QCOMPARE(finished.size(), 1);
    }

    void stop_reports_before_it_returns()
    {
        Trimmer t;
        QSignalSpy finished(&t, &Trimmer::finished);
        // A full 6 s precise export, still running when stop is called.
        t.start(to_path(clip), to_path(out(QStringLiteral("stopped.mp4"))), 0.0, 6.0, 0, 0, 0,
                false, 100);
        QVERIFY(t.is_running());
        t.stop();
        // stop emits finished, with a nonzero code, before it returns.
        QCOMPARE(finished.size(), 1);
        QVERIFY(finished.first().at(0).toInt() != 0);
        QVERIFY(!t.is_running());
        // stop with nothing running emits nothing.
        t.stop(); // nothing runs: no second report
        QTest::qWait(50);
        QCOMPARE(finished.size(), 1);
    }

    void stop_mid_run_after_progress()
    {
        // A stand-in that reports progress and then runs until asked to end.
        const QString fake = write_script(
            tmp.filePath(QStringLiteral("slow")), QStringLiteral("ffmpeg"),
            "trap 'exit 255' TERM\necho out_time_ms=1000000\nwhile :; do read -t 1 x; done\n");
        ScopedEnv path("PATH", QFileInfo(fake).absolutePath().toUtf8());
        Trimmer t;
        QSignalSpy finished(&t, &Trimmer::finished);
        QSignalSpy progress(&t, &Trimmer::progress);
        t.start(to_path(clip), to_path(out(QStringLiteral("slow.mp4"))), 0.0, 4.0, 0, 0, 0, false,
                100);
        QVERIFY(progress.wait(30000));
        // 0.25 means the 1000000 in the line is read as 1 s of the 4 s range.
        QCOMPARE(progress.first().at(0).toDouble(), 0.25);
        // The script never ends on its own, so stop must end the process itself.
        t.stop();
        QCOMPARE(finished.size(), 1);
        QVERIFY(finished.first().at(0).toInt() != 0);
        QVERIFY(!t.is_running());
    }

    void destroying_a_running_trimmer_stops_it()
    {
        // On the heap so the trimmer can be destroyed while the export runs.
        auto t = std::make_unique<Trimmer>();
        QSignalSpy finished(t.get(), &Trimmer::finished);
        t->start(to_path(clip), to_path(out(QStringLiteral("destroyed.mp4"))), 0.0, 6.0, 0, 0, 0,
                 false, 100);
        QVERIFY(t->is_running());
        // Destroying a running trimmer emits finished once, before its destruction ends.
        t.reset();
        QCOMPARE(finished.size(), 1);
    }

    void a_new_start_ends_the_running_export_first()
    {
        Trimmer t;
        QSignalSpy finished(&t, &Trimmer::finished);
        QSignalSpy progress(&t, &Trimmer::progress);
        t.start(to_path(clip), to_path(out(QStringLiteral("first.mp4"))), 0.0, 6.0, 0, 0, 0, false,
                100);
        // Starting again while the first export runs stops that export first, inside this call.
        t.start(to_path(clip), to_path(out(QStringLiteral("second.mp4"))), 0.0, 1.0, 1, 0, 0, false,
                100);
        QCOMPARE(finished.size(), 1); // the first export, stopped
        QVERIFY(finished.first().at(0).toInt() != 0);
        // Waits for the second export, a 1 s stream copy, using its own output for progress.
        VESK_WAIT_FOR_PROGRESS(finished.size() == 2,
                               export_progress(progress, out(QStringLiteral("second.mp4"))));
        QCOMPARE(finished.last().at(0).toInt(), 0);
        // Exactly two reports in all: the stopped one and the successful one.
        QTest::qWait(50);
        QCOMPARE(finished.size(), 2);
    }
};

// The moc include is needed because the Q_OBJECT class is declared in this .cpp file.
VESK_TEST_MAIN(TestTrimmer)
#include "test_trimmer.moc"
