#include "tests/media/render_probes.h"

#include "media/render_command.h"
#include "model/paths.h"

#include <QRegularExpression>

#include <cstdlib>

namespace vesk::test {
namespace {

QString num(double v)
{
    return QString::number(v, 'f', 3);
}

QString probe_entry(const QString& path, const QStringList& selection)
{
    QStringList args{QStringLiteral("-v"), QStringLiteral("error")};
    args << selection << QStringLiteral("-of") << QStringLiteral("csv=p=0") << path;
    const ToolRun r = run_tool(QStringLiteral("ffprobe"), args);
    if (r.exit_code != 0)
        return QString();
    return QString::fromUtf8(r.out).trimmed();
}

} // namespace

bool Rgb::near(int R, int G, int B, int tolerance) const
{
    return valid() && std::abs(r - R) <= tolerance && std::abs(g - G) <= tolerance &&
           std::abs(b - B) <= tolerance;
}

bool make_color_clip(const QString& path, double seconds, const QString& color, int width,
                     int height, double fps, bool with_audio)
{
    QStringList args{QStringLiteral("-hide_banner"),
                     QStringLiteral("-loglevel"),
                     QStringLiteral("error"),
                     QStringLiteral("-y"),
                     QStringLiteral("-f"),
                     QStringLiteral("lavfi"),
                     QStringLiteral("-i"),
                     QStringLiteral("color=c=%1:s=%2x%3:r=%4:d=%5")
                         .arg(color)
                         .arg(width)
                         .arg(height)
                         .arg(num(fps), num(seconds))};
    if (with_audio)
        args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
             << QStringLiteral("sine=frequency=440:sample_rate=48000:duration=") + num(seconds);
    args << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-preset")
         << QStringLiteral("ultrafast") << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p");
    if (with_audio)
        args << QStringLiteral("-c:a") << QStringLiteral("aac");
    args << QStringLiteral("-t") << num(seconds) << path;
    return run_tool(QStringLiteral("ffmpeg"), args, 120000).exit_code == 0;
}

ToolRun render_project(const vesk::editor::Project& project, const QString& output,
                       const vesk::editor::SourceSet& silent_sources)
{
    const QStringList command =
        vesk::editor::build_render_command(project, vesk::editor::to_path(output), silent_sources);
    if (command.isEmpty())
        return {};
    return run_tool(command.first(), command.mid(1), 240000);
}

double probe_format_duration(const QString& path)
{
    bool ok = false;
    const double d =
        probe_entry(path, {QStringLiteral("-show_entries"), QStringLiteral("format=duration")})
            .toDouble(&ok);
    return ok ? d : -1;
}

double probe_frame_rate(const QString& path)
{
    const QString rate = probe_entry(path, {QStringLiteral("-select_streams"),
                                            QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                                            QStringLiteral("stream=avg_frame_rate")});
    const QStringList parts = rate.split(QLatin1Char('/'));
    if (parts.size() != 2 || parts[1].toDouble() == 0)
        return -1;
    return parts[0].toDouble() / parts[1].toDouble();
}

Rgb probe_pixel(const QString& path, double t, int x, int y)
{
    // A 4x4 patch averaged to one pixel, so chroma subsampling does not blur the answer.
    const ToolRun r =
        run_tool(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-ss"), num(t),
                  QStringLiteral("-i"), path, QStringLiteral("-frames:v"), QStringLiteral("1"),
                  QStringLiteral("-vf"),
                  QStringLiteral("crop=4:4:%1:%2,scale=1:1:flags=area,format=rgb24")
                      .arg(std::max(0, x - 2))
                      .arg(std::max(0, y - 2)),
                  QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("pipe:1")});
    Rgb rgb;
    if (r.exit_code == 0 && r.out.size() >= 3) {
        rgb.r = static_cast<unsigned char>(r.out[0]);
        rgb.g = static_cast<unsigned char>(r.out[1]);
        rgb.b = static_cast<unsigned char>(r.out[2]);
    }
    return rgb;
}

double probe_mean_luma(const QString& path, double t)
{
    const ToolRun r =
        run_tool(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-ss"), num(t),
                  QStringLiteral("-i"), path, QStringLiteral("-frames:v"), QStringLiteral("1"),
                  QStringLiteral("-vf"), QStringLiteral("signalstats,metadata=mode=print:file=-"),
                  QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
    static const QRegularExpression yavg(QStringLiteral("lavfi\\.signalstats\\.YAVG=([0-9.]+)"));
    const QRegularExpressionMatch m = yavg.match(QString::fromUtf8(r.out));
    return m.hasMatch() ? m.captured(1).toDouble() : -1;
}

} // namespace vesk::test
