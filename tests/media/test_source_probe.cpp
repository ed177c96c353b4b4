#include "media/tools/ffmpeg_locator.h"
#include "media/tools/source_picture_probe.h"
#include "media/tools/source_probe.h"
#include "media/tools/tool_process.h"
#include "model/paths.h"
#include "tests/media/tool_test_helpers.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <QStandardPaths>

#include <atomic>
#include <cmath>
#include <thread>

using namespace vesk::media;
using namespace vesk::test;
using vesk::editor::to_path;

// Holds the fixtures that initTestCase writes once into one temporary directory; every slot reads
// or adds files there.
class TestSourceProbe : public QObject
{
    Q_OBJECT

    QTemporaryDir tmp;
    QString clip;       // 2.5 s, 320x240, 30 fps, with audio
    QString video_only; // 1 s, 160x120, 25 fps
    QString audio_only; // 1.5 s of sine

private Q_SLOTS:
    void initTestCase()
    {
        // Every path below lives in tmp, so an invalid directory would make all the fixtures fail.
        QVERIFY(tmp.isValid());
        clip = tmp.filePath(QStringLiteral("clip.mp4"));
        // The space in the name checks that a path with a blank reaches ffprobe as one argument.
        video_only = tmp.filePath(QStringLiteral("video only.mp4"));
        audio_only = tmp.filePath(QStringLiteral("audio.m4a"));
        QVERIFY(make_test_clip(clip, 2.5, 320, 240, 30.0, 60, 1));
        QVERIFY(make_test_clip(video_only, 1.0, 160, 120, 25.0, 25, 0));
        // The lavfi sine source gives a file with an audio stream and no video stream, for the
        // audio-only cases.
        QCOMPARE(run_tool(QStringLiteral("ffmpeg"),
                          {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                           QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                           QStringLiteral("sine=duration=1.5"), QStringLiteral("-c:a"),
                           QStringLiteral("aac"), audio_only})
                     .exit_code,
                 0);
    }

    // --- parsers ----------------------------------------------------------------

    void frame_rate_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<double>("fps");
        // A rational field is divided out: 30000/1001 is about 29.97.
        QTest::newRow("ntsc") << "30000/1001" << 30000.0 / 1001.0;
        QTest::newRow("integer fraction") << "30/1" << 30.0;
        QTest::newRow("zero over zero") << "0/0" << 0.0;
        // A denominator that is not positive gives 0, not a negative rate.
        QTest::newRow("negative denominator") << "30/-1" << 0.0;
        QTest::newRow("plain number") << "25" << 25.0;
        QTest::newRow("decimal") << "29.97" << 29.97;
        // Only one slash is accepted; a third part makes the whole field invalid.
        QTest::newRow("three parts") << "1/2/3" << 0.0;
        QTest::newRow("junk") << "N/A" << 0.0;
        QTest::newRow("empty") << "" << 0.0;
    }

    void frame_rate()
    {
        QFETCH(QString, field);
        QFETCH(double, fps);
        QCOMPARE(parse_frame_rate(field), fps);
    }

    void stream_fields_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<double>("fps");
        QTest::newRow("plain") << "320,240,30/1" << 320 << 240 << 30.0;
        QTest::newRow("white space") << "  1920,1080,60/1 \r\n" << 1920 << 1080 << 60.0;
        // An audio-only source prints no video record, so every value is zero.
        QTest::newRow("nothing (audio only)") << "" << 0 << 0 << 0.0;
        QTest::newRow("two fields") << "320,240" << 0 << 0 << 0.0;
        // A bad field zeroes only itself; the other fields are still read.
        QTest::newRow("bad width") << "wide,240,25/1" << 0 << 240 << 25.0;
        QTest::newRow("empty height") << "320,,25/1" << 320 << 0 << 25.0;
        QTest::newRow("rate 0/0") << "320,240,0/0" << 320 << 240 << 0.0;
        QTest::newRow("hex is not decimal") << "0x10,240,25" << 0 << 240 << 25.0;
        // Only the first record counts, so the repeated one does not change the result.
        QTest::newRow("record printed twice (MPEG-TS)")
            << "320,180,30/1,30/1\n\n320,180,30/1,30/1\n"
            << 320 << 180 << 30.0;
        // A quarter turn either way (-90 or 270) swaps width and height; 180 leaves them as
        // stored.
        QTest::newRow("quarter turn") << "640,360,30/1,30/1,-90" << 360 << 640 << 30.0;
        QTest::newRow("three quarter turn") << "640,360,30/1,30/1,270" << 360 << 640 << 30.0;
        QTest::newRow("half turn") << "640,360,30/1,30/1,180" << 640 << 360 << 30.0;
        // When the stream rate (1000) is far from the average (30), the average is taken.
        QTest::newRow("variable rate") << "320,180,1000/1,3000/100" << 320 << 180 << 30.0;
        // With no average (0/0), the stream rate 1000 is kept.
        QTest::newRow("no average") << "320,180,1000/1,0/0" << 320 << 180 << 1000.0;
        // A stream rate close to the average (30 against 29.97) is kept as it is.
        QTest::newRow("rate near the average") << "320,180,30/1,2997/100" << 320 << 180 << 30.0;
        // Pixels that are not square: the size the picture shows at.
        QTest::newRow("square pixels") << "320,180,1:1,30/1,30/1" << 320 << 180 << 30.0;
        // An aspect field of N/A is skipped, and the quarter turn still swaps 320x180 to 180x320.
        QTest::newRow("aspect not set") << "320,180,N/A,25/1,25/1,-90" << 180 << 320 << 25.0;
        // The stored width is stretched by the aspect: 1440 * 4/3 = 1920.
        QTest::newRow("anamorphic HD") << "1440,1080,4:3,30/1,30/1" << 1920 << 1080 << 30.0;
        // 720 * 32/27 = 853.3, which is reported as 854 (the shown width rounded up to even).
        QTest::newRow("wide NTSC")
            << "720,480,32:27,30000/1001,30000/1001" << 854 << 480 << 30000.0 / 1001;
        // The result keeps the shape of 1920x1080 turned on its side: 810/1440 = 1080/1920 =
        // 0.5625.
        QTest::newRow("anamorphic on its side")
            << "1440,1080,4:3,30/1,30/1,90" << 810 << 1440 << 30.0;
    }

    void stream_fields()
    {
        QFETCH(QString, text);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(double, fps);
        const StreamFields f = parse_stream_fields(text);
        QCOMPARE(f.width, width);
        QCOMPARE(f.height, height);
        QCOMPARE(f.fps, fps);
    }

    void durations_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("clip");
        QTest::addColumn<double>("format");
        // Both parsers read a plain seconds value the same way.
        QTest::newRow("number") << "12.500000\n" << 12.5 << 12.5;
        // The clip parser gives 0 for anything it cannot read, and the format parser gives -1.
        QTest::newRow("N/A") << "N/A" << 0.0 << -1.0;
        QTest::newRow("empty") << "" << 0.0 << -1.0;
        // The format parser gives -1 for zero as well, so an unknown duration and a zero duration
        // look the same to its callers.
        QTest::newRow("zero") << "0.000000" << 0.0 << -1.0;
        // The clip parser passes a negative number through, while the format parser treats it as
        // unknown.
        QTest::newRow("negative") << "-2" << -2.0 << -1.0;
        // The text is read with a '.' decimal point only, so a comma is not accepted.
        QTest::newRow("comma is not a decimal point") << "1,5" << 0.0 << -1.0;
    }

    void durations()
    {
        QFETCH(QString, text);
        QFETCH(double, clip);
        QFETCH(double, format);
        QCOMPARE(parse_clip_duration(text), clip);
        QCOMPARE(parse_format_duration(text), format);
    }

    // --- real ffprobe -----------------------------------------------------------

    void common_shapes_are_probed_as_shown_data()
    {
        // Each fixture is made by one or two ffmpeg runs; the probe must report the size
        // ffmpeg decodes and shows, and a usable frame rate.
        QTest::addColumn<QStringList>("make");  // ffmpeg arguments before the output
        // An empty list means the first output is renamed rather than remuxed.
        QTest::addColumn<QStringList>("remux"); // arguments of a stream-copy second pass
        QTest::addColumn<QString>("ext");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<double>("fps");
        // Two seconds of 320x180 H.264 at 30 fps with an AAC track; each row adds its own
        // container or filter options.
        const QStringList video{"-f",       "lavfi",   "-i",      "testsrc2=s=320x180:r=30:d=2",
                                "-f",       "lavfi",   "-i",      "sine=d=2",
                                "-c:v",     "libx264", "-preset", "ultrafast",
                                "-pix_fmt", "yuv420p", "-c:a",    "aac"};
        QTest::newRow("MPEG-TS") << (QStringList(video) << "-f"
                                                        << "mpegts")
                                 << QStringList{} << "ts" << 320 << 180 << 30.0;
        // The stream copy only adds a rotation tag, so the stored 320x180 must be reported as
        // 180x320.
        QTest::newRow("phone held upright")
            << video << QStringList{"-c", "copy", "-metadata:s:v:0", "rotate=90"} << "mp4" << 180
            << 320 << 30.0;
        // Stored 320 wide, shown 4:3 wider, as DV and HDV recorders write it.
        QTest::newRow("anamorphic") << (QStringList(video) << "-vf"
                                                           << "setsar=4/3")
                                    << QStringList{} << "mp4" << 428 << 180 << 30.0;
        // At 1000 fps, the select keeps frames whose index is a multiple of 50 or of 70. Each 350
        // frames (0.35 s) keep 7 + 5 - 1 = 11, so the mean rate is 11/0.35, about 31.4 fps.
        QTest::newRow("variable frame rate")
            << QStringList{"-f",
                           "lavfi",
                           "-i",
                           "testsrc2=s=320x180:r=1000:d=2,select='not(mod(n,50))+not(mod(n,70))'",
                           "-fps_mode",
                           "vfr",
                           "-c:v",
                           "libx264",
                           "-preset",
                           "ultrafast",
                           "-pix_fmt",
                           "yuv420p"}
            << QStringList{} << "mp4" << 320 << 180 << 1000.0 * 11 / 350;
    }

    void common_shapes_are_probed_as_shown()
    {
        QFETCH(QStringList, make);
        QFETCH(QStringList, remux);
        QFETCH(QString, ext);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(double, fps);
        // The row's tag becomes the file name, with spaces replaced by underscores.
        const QString name = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_');
        // The "-0." file is the first ffmpeg output; the probed file is the one at path.
        const QString first = tmp.filePath(name + QStringLiteral("-0.") + ext);
        const QString path = tmp.filePath(name + QLatin1Char('.') + ext);
        QCOMPARE(
            run_tool(QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-y"} << make << first)
                .exit_code,
            0);
        if (remux.isEmpty())
            QVERIFY(QFile::rename(first, path));
        else
            QCOMPARE(run_tool(QStringLiteral("ffmpeg"),
                              QStringList{"-v", "error", "-y", "-i", first} << remux << path)
                         .exit_code,
                     0);
        // Both probes must agree on the shown size, and on the same fps within 2 fps of the
        // expected one.
        const ProbedInfo p = probe_clip(to_path(path));
        QCOMPARE(p.width, width);
        QCOMPARE(p.height, height);
        // The tolerance allows for ffprobe's own rate estimate on the variable-rate row.
        QVERIFY2(std::abs(p.fps - fps) < 2.0, qPrintable(QString::number(p.fps)));
        const FormatInfo f = probe_format(to_path(path));
        QCOMPARE(f.width, width);
        QCOMPARE(f.height, height);
        // The two probes are compared exactly, not against the tolerance.
        QCOMPARE(f.fps, p.fps);
        // The size is the one ffmpeg decodes and shows (it applies the rotation), with
        // square pixels.
        const ToolRun shown =
            run_tool(QStringLiteral("ffmpeg"), {"-v", "error", "-i", path, "-frames:v", "1", "-vf",
                                                "scale='max(2,2*ceil(iw*sar/2))':ih", "-f",
                                                "rawvideo", "-pix_fmt", "gray", "-"});
        // One frame of one-byte gray pixels is width * height bytes, so the byte count checks both
        // dimensions at once. The scale filter widens by the aspect and rounds up to an even
        // width.
        QCOMPARE(shown.out.size(), width * height);
    }

    void probes_read_a_real_clip()
    {
        // The clip was made at 2.5 s; the container may report a little more or less, hence the
        // 0.1 s tolerance.
        const ProbedInfo p = probe_clip(to_path(clip));
        QVERIFY(std::abs(p.duration - 2.5) < 0.1);
        QCOMPARE(p.width, 320);
        QCOMPARE(p.height, 240);
        QCOMPARE(p.fps, 30.0);

        const FormatInfo f = probe_format(to_path(video_only));
        QVERIFY(std::abs(f.duration - 1.0) < 0.1);
        QCOMPARE(f.width, 160);
        QCOMPARE(f.height, 120);
        QCOMPARE(f.fps, 25.0);
    }

    void audio_only_source_has_duration_but_no_picture()
    {
        // The duration comes through without a video stream, while the picture values stay zero.
        const ProbedInfo p = probe_clip(to_path(audio_only));
        QVERIFY(std::abs(p.duration - 1.5) < 0.1);
        QCOMPARE(p.width, 0);
        QCOMPARE(p.height, 0);
        QCOMPARE(p.fps, 0.0);
        const FormatInfo f = probe_format(to_path(audio_only));
        QVERIFY(std::abs(f.duration - 1.5) < 0.1);
        QCOMPARE(f.width, 0);
    }

    void not_a_video()
    {
        // The .mp4 name does not make ffprobe accept plain text.
        const QString text = tmp.filePath(QStringLiteral("notes.mp4"));
        QVERIFY(write_all(text, "not a video\n"));
        const ProbedInfo p = probe_clip(to_path(text));
        // An unreadable file gives the clip probe's zero duration but the format probe's -1. The
        // last check gives the format probe the same -1 for a file that does not exist.
        QCOMPARE(p.duration, 0.0);
        QCOMPARE(p.width, 0);
        QCOMPARE(p.fps, 0.0);
        const FormatInfo f = probe_format(to_path(text));
        QCOMPARE(f.duration, -1.0);
        QCOMPARE(f.width, 0);
        QCOMPARE(f.height, 0);
        QCOMPARE(f.fps, 0.0);
        QCOMPARE(probe_format(to_path(tmp.filePath(QStringLiteral("missing.mp4")))).duration, -1.0);
    }

    void without_ffprobe()
    {
        // With PATH empty, ffprobe cannot be found, and the results must match those for an
        // unreadable file rather than an error.
        ScopedEnv path("PATH", QByteArray(""));
        const ProbedInfo p = probe_clip(to_path(clip));
        QCOMPARE(p.duration, 0.0);
        QCOMPARE(p.width, 0);
        QCOMPARE(p.height, 0);
        QCOMPARE(p.fps, 0.0);
        const FormatInfo f = probe_format(to_path(clip));
        QCOMPARE(f.duration, -1.0);
        QCOMPARE(f.width, 0);
        QCOMPARE(f.height, 0);
        QCOMPARE(f.fps, 0.0);
    }

    void awkward_paths_data()
    {
        QTest::addColumn<QString>("name");
        // Each name from awkward_names() becomes its own row, tagged with the name itself.
        for (const QString& n : awkward_names())
            QTest::newRow(qPrintable(n)) << n;
    }

    void awkward_paths()
    {
        QFETCH(QString, name);
        const QString path = QDir(tmp.path()).filePath(name);
        // QFile::copy does not overwrite, so any older copy is removed first.
        QFile::remove(path);
        QVERIFY(QFile::copy(video_only, path));
        const ProbedInfo p = probe_clip(to_path(path));
        QCOMPARE(p.width, 160);
        QVERIFY(p.duration > 0.5);
        QCOMPARE(probe_format(to_path(path)).height, 120);
    }

    void relative_names_are_local_files_data()
    {
        QTest::addColumn<QString>("name");
        // With a colon, the name could be read as a URL with protocol "5".
        QTest::newRow("colon") << QStringLiteral("5:30, take 2.mp4");
        // A dash alone could be read as standard input.
        QTest::newRow("dash") << QStringLiteral("-");
    }

    void relative_names_are_local_files()
    {
        // Neither a URL with protocol "5" nor standard input.
        QFETCH(QString, name);
        QFile::remove(tmp.filePath(name));
        QVERIFY(QFile::copy(video_only, tmp.filePath(name)));
        // The probes are given the bare name, so the working directory must be tmp for the name to
        // resolve.
        ScopedCurrentDir cwd(tmp.path());
        QVERIFY(cwd.ok());
        const ProbedInfo p = probe_clip(to_path(name));
        QVERIFY(std::abs(p.duration - 1.0) < 0.1);
        QCOMPARE(p.width, 160);
        const FormatInfo f = probe_format(to_path(name));
        QVERIFY(std::abs(f.duration - 1.0) < 0.1);
        QCOMPARE(f.fps, 25.0);
    }

    // --- a run out of time is no failure ---------------------------------------------

    // A run killed at its limit is told from one that failed; the patient runner gives
    // only the first more runs, each with a longer limit, while they are wanted, and a
    // stop ends a running one at once.
    void a_slow_run_is_run_again_data()
    {
        QTest::addColumn<int>("slow_runs"); // the stand-in's first runs that hang
        QTest::addColumn<int>("exit_code"); // of the runs that do not hang
        QTest::addColumn<int>("first_limit_ms");
        QTest::addColumn<int>("most_timeouts"); // runs killed before it is no longer wanted
        QTest::addColumn<int>("stop_after_ms"); // -1: never stopped
        QTest::addColumn<bool>("succeeded");
        QTest::addColumn<bool>("timed_out");
        QTest::addColumn<int>("runs"); // 0: not counted (a busy machine may add one)
        // Two runs hang and are killed; the third succeeds. The run count is not checked.
        QTest::newRow("slow twice, then done") << 2 << 0 << 500 << 100 << -1 << true << false << 0;
        // The predicate allows reruns after the first and the second timeout but not after the
        // third, so there are 3 runs in all.
        QTest::newRow("slow every time, wanted for two more")
            << 100 << 0 << 500 << 2 << -1 << false << true << 3;
        // A non-zero exit is a failure, not a timeout, so the single run is not repeated.
        QTest::newRow("fails: not run again")
            << 0 << 3 << 30000 << 100 << -1 << false << false << 1;
        // The stop flag set at 1200 ms must end the run in progress and report a timeout.
        QTest::newRow("stopped") << 100 << 0 << 500 << 100 << 1200 << false << true << 0;
    }
    void a_slow_run_is_run_again()
    {
        QFETCH(int, slow_runs);
        QFETCH(int, exit_code);
        QFETCH(int, first_limit_ms);
        QFETCH(int, most_timeouts);
        QFETCH(int, stop_after_ms);
        QFETCH(bool, succeeded);
        QFETCH(bool, timed_out);
        QFETCH(int, runs);
        // Each row gets its own directory, so one row's run count does not carry into the next.
        const QString dir = tmp.filePath(QStringLiteral("patient-%1").arg(QTest::currentDataTag()));
        const QString count = dir + QStringLiteral("/runs");
        // The script keeps a run count in a file. exec makes sleep itself the process the runner
        // kills, rather than a child of the shell.
        const QString tool = write_script(
            dir, QStringLiteral("tool"),
            QStringLiteral("n=$(($(cat '%1' 2>/dev/null || echo 0) + 1)); echo $n > '%1'\n"
                           "[ $n -le %2 ] && exec /bin/sleep 60\n"
                           "echo ran $n; exit %3\n")
                .arg(count)
                .arg(slow_runs)
                .arg(exit_code)
                .toUtf8());
        std::atomic<bool> stop{false};
        std::thread stopper;
        // The stopper thread sets the flag after stop_after_ms while run_tool_patiently blocks on
        // this thread.
        if (stop_after_ms >= 0)
            stopper = std::thread([&stop, stop_after_ms] {
                std::this_thread::sleep_for(std::chrono::milliseconds(stop_after_ms));
                stop = true;
            });
        QElapsedTimer clock;
        clock.start();
        // The lambda is given the number of timeouts so far, and allows another run while that
        // number is at most most_timeouts.
        const ToolRunResult r = run_tool_patiently(
            tool, {}, first_limit_ms,
            [most_timeouts](int timeouts) { return timeouts <= most_timeouts; }, true, &stop);
        const qint64 took = clock.elapsed();
        // The stopper must be joined before the stop flag it references goes out of scope.
        if (stopper.joinable())
            stopper.join();
        // The count file records how many times the script started.
        const int ran = read_all(count).trimmed().toInt();
        QCOMPARE(r.succeeded, succeeded);
        QCOMPARE(r.timed_out(), timed_out);
        if (runs > 0)
            QCOMPARE(ran, runs);
        if (succeeded) {
            // A success must come from a run after the hanging ones, and its output must name that
            // run's number.
            QVERIFY2(ran > slow_runs, qPrintable(QString::number(ran)));
            QCOMPARE(r.out.trimmed(), QByteArray("ran ") + QByteArray::number(ran));
        }
        // Stopped, not run on with limits up to 4 s for a hundred runs.
        if (stop_after_ms >= 0)
            QVERIFY2(took < 60000, qPrintable(QString::number(took)));
    }

    // Each probe tells a run killed at its limit (its values are then not the source's)
    // from a source ffprobe cannot read.
    void probes_tell_a_run_out_of_time_from_a_failure_data()
    {
        // The empty row links the real ffprobe instead of writing a script.
        QTest::addColumn<QByteArray>("ffprobe"); // the stand-in's body; empty: the real one
        QTest::addColumn<int>("limit_ms");
        QTest::addColumn<bool>("timed_out");
        QTest::addColumn<int>("width");
        QTest::newRow("hangs") << QByteArray("exec /bin/sleep 60\n") << 500 << true << 0;
        QTest::newRow("hangs after the duration")
            << QByteArray(
                   "case \"$*\" in *format=duration*) echo 2.5;; *) exec /bin/sleep 60;; esac\n")
            << 500 << true << 0;
        // A tool that exits with an error under the normal limit is a failure, not a timeout.
        QTest::newRow("cannot read the file")
            << QByteArray("echo 'not a video' >&2; exit 1\n") << kProbeRunLimitMs << false << 0;
        QTest::newRow("reads it") << QByteArray() << kProbeRunLimitMs << false << 320;
    }
    void probes_tell_a_run_out_of_time_from_a_failure()
    {
        QFETCH(QByteArray, ffprobe);
        QFETCH(int, limit_ms);
        QFETCH(bool, timed_out);
        QFETCH(int, width);
        const QString bin = tmp.filePath(QStringLiteral("bin-%1").arg(QTest::currentDataTag()));
        QVERIFY(QDir().mkpath(bin));
        if (ffprobe.isEmpty())
            QVERIFY(QFile::link(QStandardPaths::findExecutable(QStringLiteral("ffprobe")),
                                bin + QStringLiteral("/ffprobe")));
        else
            QVERIFY(!write_script(bin, QStringLiteral("ffprobe"), ffprobe).isEmpty());
        ScopedEnv path("PATH", bin.toUtf8());
        const ClipProbe c = probe_clip_once(to_path(clip), limit_ms);
        QCOMPARE(c.timed_out, timed_out);
        QCOMPARE(c.info.width, width);
        const FormatProbe f = probe_format_once(to_path(clip), limit_ms);
        QCOMPARE(f.timed_out, timed_out);
        QCOMPARE(f.info.width, width);
        if (!timed_out)
            QCOMPARE(f.info.duration > 0.0, width > 0);
    }

    // The picture probe decides the graph's colour and size path: a starved first run is
    // run again with more time rather than leaving the source unknown.
    void a_picture_probe_out_of_time_is_run_again()
    {
        SlowOnceFfprobe slow(tmp.filePath(QStringLiteral("slow-picture")),
                             QStringLiteral("pix_fmt"));
        QVERIFY(slow.ok());
        // The probe starts with a 500 ms limit.
        const auto picture = probe_source_picture(find_ffprobe(), to_path(clip), 500);
        QCOMPARE(slow.hung(), 1);
        QVERIFY(picture);
        QCOMPARE(picture->width, 320);
    }

    void async_probe_matches_the_blocking_one()
    {
        // Both futures are started before either is waited on, so the two probes can overlap.
        std::future<FormatInfo> a = probe_format_async(to_path(clip));
        std::future<FormatInfo> b = probe_format_async(to_path(video_only));
        const FormatInfo fa = a.get();
        const FormatInfo fb = b.get();
        QCOMPARE(fa.width, 320);
        QCOMPARE(fb.width, 160);
        // The duration from the async probe must equal the one from the blocking probe exactly.
        QCOMPARE(fa.duration, probe_format(to_path(clip)).duration);
    }
};

VESK_TEST_MAIN(TestSourceProbe)
#include "test_source_probe.moc"
