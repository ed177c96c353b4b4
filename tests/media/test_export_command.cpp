/*
 * Checks build_export_command and the helpers that read ffmpeg's progress output. The first group
 * compares whole argument lists for stream-copy (trim_mode 1) and precise re-encode (trim_mode 0)
 * exports. It covers how fps and height targets and mute and volume turn into -vf, -af or -an,
 * which requests are refused, and that paths pass through unchanged. The second group feeds raw
 * text to take_lines, progress_fraction, progress_frame_count and append_tail_line to check line
 * joining, progress parsing and the bounded error tail. Every case starts from request(), so all
 * share one source, one output and the 12.5 to 20.0 s range unless they override it.
 */
#include "media/tools/export_command.h"
#include "tests/support/test_env.h"

namespace fs = std::filesystem;
using namespace vesk::media;

class TestExportCommand : public QObject
{
    Q_OBJECT

    static ExportRequest request(int trim_mode, double t_in = 12.5, double t_out = 20.0)
    {
        // The default range gives the -ss 12.500 seen in the expected lists, plus either -t 7.500
        // (20.0 - 12.5) in copy mode or -to 20.000 in precise mode.
        ExportRequest r;
        r.source = fs::path("/in/src.mp4");
        r.output = fs::path("/out/clip_export.mp4");
        r.t_in = t_in;
        r.t_out = t_out;
        r.trim_mode = trim_mode;
        return r;
    }

    static QString value_after(const QStringList& args, const QString& key)
    {
        const int i = args.indexOf(key);
        // Returns an empty string both when key is missing and when key is the last entry, so
        // callers also test contains() to tell absence from an empty value.
        return i >= 0 && i + 1 < args.size() ? args.at(i + 1) : QString();
    }

private Q_SLOTS:
    // --- command line -----------------------------------------------------------

    void stream_copy_seeks_before_the_input()
    {
        // Copy mode seeks before -i and passes a length, not an end: -t is t_out - t_in = 7.500,
        // printed with three decimals.
        const ExportCommand c = build_export_command(request(1));
        QVERIFY(c.error.isEmpty());
        QCOMPARE(c.args,
                 QStringList({"-y", "-progress", "pipe:1", "-nostats", "-ss", "12.500", "-i",
                              "/in/src.mp4", "-t", "7.500", "-c", "copy", "-avoid_negative_ts",
                              "make_zero", "-movflags", "+faststart", "/out/clip_export.mp4"}));
    }

    void stream_copy_mute_drops_audio_and_ignores_volume()
    {
        ExportRequest r = request(1);
        r.mute = true;
        r.volume_pct = 50;
        QStringList args = build_export_command(r).args;
        // args.mid(10, 4) is the slice right after "-t 7.500". With mute, -an goes in there and
        // the codec option narrows from -c copy to -c:v copy.
        QCOMPARE(args.mid(10, 4), QStringList({"-an", "-c:v", "copy", "-avoid_negative_ts"}));
        r.mute = false;
        args = build_export_command(r).args;
        // In copy mode a volume other than 100 still adds no -af, whether or not audio is kept.
        QVERIFY(!args.contains(QStringLiteral("-af")));
    }

    void precise_seeks_after_the_input()
    {
        // Precise mode seeks after -i and gives an absolute end with -to, then re-encodes video
        // with libx264 at crf 18 veryfast and audio as aac.
        const ExportCommand c = build_export_command(request(0));
        QVERIFY(c.error.isEmpty());
        QCOMPARE(c.args, QStringList({"-y",        "-progress",  "pipe:1",
                                      "-nostats",  "-i",         "/in/src.mp4",
                                      "-ss",       "12.500",     "-to",
                                      "20.000",    "-c:v",       "libx264",
                                      "-crf",      "18",         "-preset",
                                      "veryfast",  "-c:a",       "aac",
                                      "-movflags", "+faststart", "/out/clip_export.mp4"}));
    }

    void precise_targets_become_one_filter_chain_data()
    {
        QTest::addColumn<int>("fps");
        QTest::addColumn<int>("height");
        QTest::addColumn<QString>("vf");
        // When both are set, scale comes before fps in one chain, and -2 keeps the width even for
        // the aspect ratio. Zero or negative targets add nothing, and with no filter the -vf
        // option is left out entirely.
        QTest::newRow("both") << 30 << 720 << "scale=-2:720,fps=30";
        QTest::newRow("height") << 0 << 480 << "scale=-2:480";
        QTest::newRow("fps") << 60 << 0 << "fps=60";
        QTest::newRow("none") << 0 << 0 << "";
        QTest::newRow("negative is none") << -1 << -5 << "";
    }

    void precise_targets_become_one_filter_chain()
    {
        QFETCH(int, fps);
        QFETCH(int, height);
        QFETCH(QString, vf);
        ExportRequest r = request(0);
        r.target_fps = fps;
        r.target_height = height;
        const QStringList args = build_export_command(r).args;
        QCOMPARE(value_after(args, QStringLiteral("-vf")), vf);
        // Both checks are needed, because value_after returns "" for a missing option as well as
        // for an empty one.
        QCOMPARE(args.contains(QStringLiteral("-vf")), !vf.isEmpty());
    }

    void precise_audio_data()
    {
        QTest::addColumn<bool>("mute");
        QTest::addColumn<int>("volume");
        QTest::addColumn<QString>("af");
        QTest::addColumn<bool>("aac");
        QTest::addColumn<bool>("an");
        // volume_pct becomes a gain with three decimals: 50 gives 0.500 and 1 gives 0.010. The
        // values 100, 0 and negatives add no -af. Mute replaces -c:a aac with -an even when a
        // volume is set.
        QTest::newRow("50 %") << false << 50 << "volume=0.500" << true << false;
        QTest::newRow("150 %") << false << 150 << "volume=1.500" << true << false;
        QTest::newRow("1 %") << false << 1 << "volume=0.010" << true << false;
        QTest::newRow("100 %") << false << 100 << "" << true << false;
        QTest::newRow("0 %") << false << 0 << "" << true << false;
        QTest::newRow("negative") << false << -20 << "" << true << false;
        QTest::newRow("muted") << true << 50 << "" << false << true;
    }

    void precise_audio()
    {
        QFETCH(bool, mute);
        QFETCH(int, volume);
        QFETCH(QString, af);
        QFETCH(bool, aac);
        QFETCH(bool, an);
        ExportRequest r = request(0);
        r.mute = mute;
        r.volume_pct = volume;
        const QStringList args = build_export_command(r).args;
        QCOMPARE(value_after(args, QStringLiteral("-af")), af);
        QCOMPARE(args.contains(QStringLiteral("-af")), !af.isEmpty());
        QCOMPARE(args.contains(QStringLiteral("-c:a")), aac);
        QCOMPARE(args.contains(QStringLiteral("-an")), an);
        // Audio options must never push the output path out of the last position.
        QCOMPARE(args.last(), QStringLiteral("/out/clip_export.mp4"));
    }

    void refusals_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<double>("t_in");
        QTest::addColumn<double>("t_out");
        QTest::addColumn<int>("fps");
        QTest::addColumn<int>("height");
        QTest::addColumn<QString>("error");
        // The "range first" row has equal times plus an fps target in copy mode and expects the
        // range message, so the range check must run before the mode check.
        const QString range = QStringLiteral("t_out must be greater than t_in");
        const QString copy = QStringLiteral("target_fps/target_height require precise mode "
                                            "(stream-copy can't rescale or change framerate)");
        QTest::newRow("equal") << 0 << 5.0 << 5.0 << 0 << 0 << range;
        QTest::newRow("reversed") << 1 << 6.0 << 5.0 << 0 << 0 << range;
        // A NaN t_in makes "t_out > t_in" false, so it is refused as a bad range.
        QTest::newRow("not a number") << 0 << qQNaN() << 5.0 << 0 << 0 << range;
        QTest::newRow("range first") << 1 << 5.0 << 5.0 << 30 << 0 << range;
        // With a valid range, copy mode plus any fps or height target is refused, since only
        // precise mode carries -vf.
        QTest::newRow("copy with fps") << 1 << 0.0 << 5.0 << 30 << 0 << copy;
        QTest::newRow("copy with height") << 1 << 0.0 << 5.0 << 0 << 720 << copy;
    }

    void refusals()
    {
        QFETCH(int, mode);
        QFETCH(double, t_in);
        QFETCH(double, t_out);
        QFETCH(int, fps);
        QFETCH(int, height);
        QFETCH(QString, error);
        ExportRequest r = request(mode, t_in, t_out);
        r.target_fps = fps;
        r.target_height = height;
        const ExportCommand c = build_export_command(r);
        QCOMPARE(c.error, error);
        // A refused request yields only the error text and an empty argument list.
        QVERIFY(c.args.isEmpty());
    }

    void paths_keep_their_full_text()
    {
        ExportRequest r = request(0);
        // Quotes, percent, comma, colon and non-ASCII characters must reach -i exactly as written.
        // A leading dash in the output name is also kept as-is.
        r.source = fs::path("/in/it's \"a\" 100% clip, ü:片.mp4");
        r.output = fs::path("/out/-dash.mp4");
        const QStringList args = build_export_command(r).args;
        QCOMPARE(value_after(args, QStringLiteral("-i")),
                 QString::fromUtf8("/in/it's \"a\" 100% clip, ü:片.mp4"));
        QCOMPARE(args.last(), QStringLiteral("/out/-dash.mp4"));
    }

    // --- output readers -----------------------------------------------------------

    void lines_split_across_reads_are_joined()
    {
        QByteArray pending;
        // Only complete lines are returned. The unterminated rest stays in pending and is
        // completed by the next read, so "12" and "34" join into out_time_ms=1234.
        QCOMPARE(take_lines(pending, "frame=1\nout_time_ms=12"), QList<QByteArray>{"frame=1"});
        QCOMPARE(pending, QByteArray("out_time_ms=12"));
        // The empty lines between consecutive newlines are dropped, not returned.
        QCOMPARE(take_lines(pending, "34\n\n\nprogress=end\n"),
                 QList<QByteArray>({"out_time_ms=1234", "progress=end"}));
        QVERIFY(pending.isEmpty());
        // An empty read with nothing pending returns no lines.
        QVERIFY(take_lines(pending, "").isEmpty());
    }

    void progress_fraction_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<double>("duration");
        QTest::addColumn<double>("fraction"); // -1: none
        // The value is read as microseconds and divided by the duration: 5000000 / 1e6 / 10.0 =
        // 0.5. A time past the end is clamped to 1.0.
        QTest::newRow("half") << "out_time_ms=5000000" << 10.0 << 0.5;
        QTest::newRow("start") << "out_time_ms=0" << 10.0 << 0.0;
        QTest::newRow("past the end") << "out_time_ms=99000000" << 10.0 << 1.0;
        // The key may follow other text and may carry a trailing \r: 2500000 over 10 s gives 0.25.
        QTest::newRow("inside a line") << "x out_time_ms=2500000\r" << 10.0 << 0.25;
        // Negative times, N/A, a different key, a number too large to parse and a zero duration
        // all give no value.
        QTest::newRow("negative") << "out_time_ms=-6981406" << 10.0 << -1.0;
        QTest::newRow("N/A") << "out_time_ms=N/A" << 10.0 << -1.0;
        QTest::newRow("other key") << "out_time_us=5000000" << 10.0 << -1.0;
        QTest::newRow("overflow") << "out_time_ms=99999999999999999999999" << 10.0 << -1.0;
        QTest::newRow("no duration") << "out_time_ms=5000000" << 0.0 << -1.0;
    }

    void progress_fraction()
    {
        QFETCH(QString, line);
        QFETCH(double, duration);
        QFETCH(double, fraction);
        const std::optional<double> got = vesk::media::progress_fraction(line, duration);
        QCOMPARE(got.has_value(), fraction >= 0);
        if (got)
            QCOMPARE(*got, fraction);
    }

    void frame_count()
    {
        // The frame key parses even with a trailing \r. drop_frames= does not count as the frame
        // key, and N/A gives nothing.
        QCOMPARE(progress_frame_count(QStringLiteral("frame=0")), std::optional<qint64>(0));
        QCOMPARE(progress_frame_count(QStringLiteral("frame=120\r")), std::optional<qint64>(120));
        QVERIFY(!progress_frame_count(QStringLiteral("drop_frames=0")));
        QVERIFY(!progress_frame_count(QStringLiteral("frame=N/A")));
    }

    void error_tail_keeps_the_last_lines()
    {
        QStringList tail;
        for (int i = 0; i < 100; ++i)
            append_tail_line(tail, QStringLiteral("  line %1 \r").arg(i));
        QCOMPARE(tail.size(), 40);
        QCOMPARE(tail.first(), QStringLiteral("line 60"));
        QCOMPARE(tail.last(), QStringLiteral("line 99"));
        append_tail_line(tail, QStringLiteral("   "));
        QCOMPARE(tail.last(), QString());
        QCOMPARE(tail.first(), QStringLiteral("line 61"));
    }
};

VESK_TEST_MAIN(TestExportCommand)
#include "test_export_command.moc"
