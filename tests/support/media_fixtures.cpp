/*
 * Builds small media files for tests and measures them by running ffmpeg and ffprobe through
 * run_tool, which every other function here calls. run_tool leaves exit_code at -1 when the
 * program does not start within 10 s, runs past its timeout (it is then killed) or crashes, so
 * callers treat any nonzero code as failure. make_test_clip assembles a lavfi command line. The
 * probes read ffprobe's bare CSV output or ffmpeg's stderr report.
 */
#include "tests/support/media_fixtures.h"

#include <QProcess>
#include <QRegularExpression>

namespace vesk::test {

ToolRun run_tool(const QString& program, const QStringList& args, int timeout_ms,
                 const QString& working_dir)
{
    ToolRun r;
    QProcess p;
    if (!working_dir.isEmpty())
        p.setWorkingDirectory(working_dir);
    p.start(program, args);
    // ToolRun starts with exit_code -1 and empty output, so returning r untouched reports the
    // failed start.
    if (!p.waitForStarted(10000))
        return r;
    if (!p.waitForFinished(timeout_ms)) {
        // Killing and then waiting without a limit reaps the process before QProcess goes away; a
        // timed-out run's output is dropped.
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    // exitCode means nothing after a crash, so a crash reads as -1, the same as a failed start.
    r.exit_code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

bool make_test_clip(const QString& path, double seconds, int width, int height, double fps, int gop,
                    int audio_tracks)
{
    // Three decimals, e.g. 2.5 becomes "2.500"; the same string bounds every source and the final
    // -t, so all inputs end together.
    const QString dur = QString::number(seconds, 'f', 3);
    QStringList args{QStringLiteral("-hide_banner"),
                     QStringLiteral("-loglevel"),
                     QStringLiteral("error"),
                     QStringLiteral("-y"),
                     QStringLiteral("-f"),
                     QStringLiteral("lavfi"),
                     QStringLiteral("-i"),
                     QStringLiteral("testsrc2=size=%1x%2:rate=%3:duration=%4")
                         .arg(width)
                         .arg(height)
                         .arg(QString::number(fps, 'f', 3), dur)};
    // Audio track i is input i+1, a tone of 440 + 220*i Hz: 440, 660 and 880 Hz for three tracks.
    for (int i = 0; i < audio_tracks; ++i)
        args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
             << QStringLiteral("sine=frequency=%1:sample_rate=48000:duration=%2")
                    .arg(440 + 220 * i)
                    .arg(dur);
    args << QStringLiteral("-map") << QStringLiteral("0:v");
    for (int i = 0; i < audio_tracks; ++i)
        args << QStringLiteral("-map") << QStringLiteral("%1:a").arg(i + 1);
    // Setting -g and -keyint_min to the same gop with scene-cut detection off puts keyframes
    // exactly every gop frames, e.g. gop 60 at 30 fps gives one every 2 s.
    args << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-preset")
         << QStringLiteral("ultrafast") << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p")
         << QStringLiteral("-g") << QString::number(gop) << QStringLiteral("-keyint_min")
         << QString::number(gop) << QStringLiteral("-sc_threshold") << QStringLiteral("0");
    // No audio codec options are passed when there are no audio inputs.
    if (audio_tracks > 0)
        args << QStringLiteral("-c:a") << QStringLiteral("aac") << QStringLiteral("-b:a")
             << QStringLiteral("64k");
    args << QStringLiteral("-t") << dur << path;
    return run_tool(QStringLiteral("ffmpeg"), args, 120000).exit_code == 0;
}

double probe_duration(const QString& path, const QString& stream)
{
    const ToolRun r =
        run_tool(QStringLiteral("ffprobe"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                  stream, QStringLiteral("-show_entries"), QStringLiteral("stream=duration"),
                  QStringLiteral("-of"), QStringLiteral("csv=p=0"), path});
    if (r.exit_code != 0)
        return -1;
    bool ok = false;
    const double d = QString::fromUtf8(r.out).trimmed().toDouble(&ok);
    return ok ? d : -1;
}

int stream_count(const QString& path, const QString& kind)
{
    const ToolRun r =
        run_tool(QStringLiteral("ffprobe"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                  kind, QStringLiteral("-show_entries"), QStringLiteral("stream=index"),
                  QStringLiteral("-of"), QStringLiteral("csv=p=0"), path});
    if (r.exit_code != 0)
        return -1;
    // One line per matching stream, so a file without that kind gives 0, not -1.
    return QString::fromUtf8(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts).size();
}

std::optional<double> mean_volume_db(const QString& path)
{
    const ToolRun r = run_tool(QStringLiteral("ffmpeg"),
                               {QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"),
                                QStringLiteral("-i"), path, QStringLiteral("-vn"),
                                QStringLiteral("-af"), QStringLiteral("volumedetect"),
                                QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
    // volumedetect writes its report to stderr; the capture takes the number before " dB", which
    // may be negative.
    static const QRegularExpression re(QStringLiteral("mean_volume:\\s*(-?[0-9.]+) dB"));
    const QRegularExpressionMatch m = re.match(QString::fromUtf8(r.err));
    // Both a failed run and a missing report line give nullopt.
    if (r.exit_code != 0 || !m.hasMatch())
        return std::nullopt;
    return m.captured(1).toDouble();
}

} // namespace vesk::test
