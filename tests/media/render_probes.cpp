/*
 * Builds test sources and inspects rendered files by running ffmpeg and ffprobe as child processes
 * and parsing what they print. The fixture makers assemble lavfi filter strings and encoder
 * arguments, and the probes pass a stream selection to ffprobe or a filter chain to ffmpeg, then
 * read stdout, stderr or raw pixel bytes. When a run fails or its output does not parse, the
 * result is an invalid Rgb, -1, an empty string or an empty list. render_project feeds the
 * editor's own render command through the same tool runner, and render_frames with psnr compares
 * decoded frames in memory.
 */
#include "tests/media/render_probes.h"

#include "media/graph/render_command.h"
#include "media/tools/source_picture_probe.h"
#include "model/paths.h"

#include <QFile>
#include <QProcess>
#include <QMap>
#include <QRegularExpression>

#include <cmath>
#include <cstdlib>

namespace vesk::test {
namespace {

// Fixed notation with three decimals keeps exponent forms out of ffmpeg arguments: 1/30 s becomes
// "0.033", but anything below 0.0005 becomes "0.000".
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

// An invalid Rgb is never near anything, because valid() checks only r. For example, (250, 240, 5)
// is near (255, 238, 0) at the default tolerance of 24.
bool Rgb::near(int R, int G, int B, int tolerance) const
{
    return valid() && std::abs(r - R) <= tolerance && std::abs(g - G) <= tolerance &&
           std::abs(b - B) <= tolerance;
}

// Video and the optional tone are two lavfi inputs; the final -t cuts the output to `seconds`, so
// neither stream outlasts the other.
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

bool make_marker_source(const QString& path, const MarkerSource& m)
{
    QStringList enables;
    // Each marker lights the frame for 0.1 s: markers 0.5 and 1.5 give
    // "between(t,0.500,0.600)+between(t,1.500,1.600)".
    for (const double t : m.markers)
        enables << QStringLiteral("between(t,%1,%2)").arg(num(t), num(t + 0.1));
    // With no markers the expression is "0", so the white box is never enabled and the picture
    // stays dark.
    const QString when = enables.isEmpty() ? QStringLiteral("0") : enables.join(QLatin1Char('+'));
    // In VFR mode frames are made at 1000 per second and most are dropped, leaving an
    // uneven pattern that averages about 30 frames per second.
    const double rate = m.vfr ? 1000.0 : m.fps;
    QString video = QStringLiteral("color=c=black:s=%1x%2:r=%3:d=%4,")
                        .arg(m.width)
                        .arg(m.height)
                        .arg(num(rate), num(m.seconds));
    // Luma comes from the frame number N, and the right half (X >= W/2) is offset by 110; mod 220
    // keeps it within 16..235. Chroma also varies with N, so neighbouring frames differ in colour
    // as well as brightness.
    if (m.coded)
        video += QStringLiteral("format=yuv420p,geq=lum='16+mod(N*37+110*gte(X,W/2),220)':"
                                "cb='128+96*sin(N*0.9)':cr='128+96*cos(N*1.7)',");
    video += QStringLiteral("drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='%1'").arg(when);
    // At 1000 frames per second this keeps frames whose index is a multiple of 50 or of 70. Frames
    // 0..999 keep 20 + 15 - 3 (the multiples of 350) = 32.
    if (m.vfr)
        video += QStringLiteral(",select='not(mod(n,50))+not(mod(n,70))'");
    video += QStringLiteral(",setsar=") + m.sar;
    QStringList args{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                     QStringLiteral("error"),        QStringLiteral("-y"),
                     QStringLiteral("-f"),           QStringLiteral("lavfi"),
                     QStringLiteral("-i"),           video};
    // A sample_rate of 0 or less leaves the file without any audio input or map.
    const bool audio = m.sample_rate > 0;
    if (audio) {
        const double audio_end = m.audio_seconds >= 0 ? m.audio_seconds : m.seconds;
        // The sound covers source time [audio_delay, audio_end); the beeps sit at their
        // source times whatever the delay.
        QStringList beeps;
        // Beep times are written in audio-stream time, because the second pass shifts the stream
        // by audio_delay. A marker at 1.5 s with a delay of 0.5 is drawn at 1.0 and plays at 1.5.
        for (const double t : m.markers)
            beeps << QStringLiteral("between(t,%1,%2)")
                         .arg(num(t - m.audio_delay), num(t - m.audio_delay + 0.1));
        // Any channel count other than 1 or 6 falls back to stereo.
        const QString layout = m.channels == 1   ? QStringLiteral("mono")
                               : m.channels == 6 ? QStringLiteral("5.1")
                                                 : QStringLiteral("stereo");
        // Uncoded, the sine is muted (volume 0) everywhere outside the beep windows. Coded,
        // volume=1 leaves the filtered noise unchanged, so it sounds throughout.
        const QString sound =
            m.coded ? QStringLiteral("anoisesrc=r=%1:d=%2:seed=5:amplitude=0.3,lowpass=f=3000,"
                                     "volume=1:enable='%3'")
                    : QStringLiteral("sine=f=1000:r=%1:d=%2,volume=0:enable='not(%3)'");
        // The placeholders fill in this order: %1 sample rate, %2 duration, %3 beep expression, %4
        // layout. The duration has a floor of 0.05 s: an end of 4 s with a delay of 0.5 gives 3.5,
        // and a delay past the end gives 0.05.
        args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
             << (sound + QStringLiteral(",aformat=channel_layouts=%4"))
                    .arg(m.sample_rate)
                    .arg(num(std::max(0.05, audio_end - m.audio_delay)),
                         beeps.isEmpty() ? QStringLiteral("0") : beeps.join(QLatin1Char('+')),
                         layout);
    }
    // Explicit maps take the video from the first input and the audio from the second only.
    args << QStringLiteral("-map") << QStringLiteral("0:v");
    if (audio)
        args << QStringLiteral("-map") << QStringLiteral("1:a");
    args << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-preset")
         << QStringLiteral("ultrafast") << QStringLiteral("-pix_fmt")
         << (m.odd_chroma ? QStringLiteral("yuv444p") : QStringLiteral("yuv420p"));
    if (m.gop > 0)
        args << QStringLiteral("-g") << QString::number(m.gop);
    if (m.vfr)
        args << QStringLiteral("-fps_mode") << QStringLiteral("vfr");
    if (audio)
        args << QStringLiteral("-c:a") << QStringLiteral("aac");
    // With a delay or a rotation, the first pass writes a temporary file such as "a.mp4.tmp.mp4";
    // its extension still names the container for the muxer.
    const bool post = m.audio_delay > 0 || m.rotation != 0;
    const QString first = post ? path + QStringLiteral(".tmp.") + m.container : path;
    if (m.container == QLatin1String("ts"))
        args << QStringLiteral("-f") << QStringLiteral("mpegts");
    args << first;
    if (run_tool(QStringLiteral("ffmpeg"), args, 120000).exit_code != 0)
        return false;
    if (!post)
        return true;
    // A second pass moves the audio stream later in the file, or writes the display
    // rotation, by stream copy, as a recorder or a phone does.
    QStringList remux{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                      QStringLiteral("error"),        QStringLiteral("-y"),
                      QStringLiteral("-i"),           first};
    // The temporary file is opened twice: input 0 supplies the video unshifted, and input 1
    // supplies the audio shifted later by -itsoffset.
    if (m.audio_delay > 0)
        remux << QStringLiteral("-itsoffset") << num(m.audio_delay) << QStringLiteral("-i") << first
              << QStringLiteral("-map") << QStringLiteral("0:v") << QStringLiteral("-map")
              << QStringLiteral("1:a");
    // Stream copy keeps the encoded frames and samples untouched, so only timing and metadata
    // change.
    remux << QStringLiteral("-c") << QStringLiteral("copy");
    if (m.rotation != 0)
        remux << QStringLiteral("-metadata:s:v:0") << QStringLiteral("rotate=%1").arg(m.rotation);
    if (m.container == QLatin1String("ts"))
        remux << QStringLiteral("-f") << QStringLiteral("mpegts");
    remux << path;
    const bool ok = run_tool(QStringLiteral("ffmpeg"), remux, 120000).exit_code == 0;
    // The temporary file is removed whether or not the remux succeeded.
    QFile::remove(first);
    return ok;
}

const Rgb kBarColors[4] = {{255, 238, 0}, {0, 200, 255}, {230, 0, 180}, {60, 120, 40}};

// The width test catches wide HD and the height test catches tall frames: 1280x720 and 1024x600
// count as HD, 720x576 does not.
bool plays_as_hd(int width, int height)
{
    return width >= 1280 || height > 576;
}

// Each channel becomes two lowercase hex digits padded with zero: (0, 200, 255) gives "0x00c8ff".
QString hex_color(const Rgb& c)
{
    return QStringLiteral("0x%1%2%3")
        .arg(c.r, 2, 16, QLatin1Char('0'))
        .arg(c.g, 2, 16, QLatin1Char('0'))
        .arg(c.b, 2, 16, QLatin1Char('0'));
}

// The filters run between gbrp (planar RGB) and rgb24, so no YUV conversion touches the colour.
// The first three output bytes are the top-left pixel.
Rgb through_rgb_filters(const Rgb& color, const QString& rgb_filters)
{
    const ToolRun r =
        run_tool(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("color=c=%1:s=16x16:r=30:d=1,format=gbrp,%2,format=rgb24")
                      .arg(hex_color(color), rgb_filters),
                  QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-f"),
                  QStringLiteral("rawvideo"), QStringLiteral("pipe:1")});
    Rgb rgb;
    if (r.exit_code == 0 && r.out.size() >= 3) {
        rgb.r = static_cast<unsigned char>(r.out[0]);
        rgb.g = static_cast<unsigned char>(r.out[1]);
        rgb.b = static_cast<unsigned char>(r.out[2]);
    }
    return rgb;
}

bool make_bar_source(const QString& path, int width, int height, double seconds, bool soft_edges)
{
    const auto hex = hex_color;
    // The first bar is the background colour, and the last bar takes the leftover columns: a width
    // of 322 gives bars of 80 and a last bar of 322 - 240 = 82.
    const int bar = width / 4;
    QString video = QStringLiteral("color=c=%1:s=%2x%3:r=30:d=%4,format=gbrp")
                        .arg(hex(kBarColors[0]))
                        .arg(width)
                        .arg(height)
                        .arg(num(seconds));
    for (int i = 1; i < 4; ++i)
        video += QStringLiteral(",drawbox=x=%1:y=0:w=%2:h=%3:color=%4:t=fill")
                     .arg(i * bar)
                     .arg(i == 3 ? width - 3 * bar : bar)
                     .arg(height)
                     .arg(hex(kBarColors[i]));
    if (soft_edges)
        video += QStringLiteral(",gblur=sigma=3");
    // The RGB picture is converted with the matrix a player would guess for this size, in limited
    // range. setparams then clears every colour tag, so the encoder writes none.
    video +=
        QStringLiteral(",scale=out_color_matrix=%1:out_range=tv,format=yuv420p,"
                       "setparams=colorspace=unknown:color_primaries=unknown:"
                       "color_trc=unknown:range=unknown")
            .arg(plays_as_hd(width, height) ? QStringLiteral("bt709") : QStringLiteral("bt601"));
    return run_tool(QStringLiteral("ffmpeg"),
                    {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                     QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                     QStringLiteral("lavfi"), QStringLiteral("-i"), video, QStringLiteral("-c:v"),
                     QStringLiteral("libx264"), QStringLiteral("-preset"),
                     QStringLiteral("ultrafast"), path},
                    120000)
               .exit_code == 0;
}

QString probe_color_tags(const QString& path)
{
    // ffprobe's commas are turned into slashes, so a test can compare the result with one string.
    return probe_entry(path, {QStringLiteral("-select_streams"), QStringLiteral("v:0"),
                              QStringLiteral("-show_entries"),
                              QStringLiteral("stream=color_space,color_primaries,color_transfer,"
                                             "color_range")})
        .replace(QLatin1Char(','), QLatin1Char('/'));
}

QString probe_video_format(const QString& path)
{
    return probe_entry(path, {QStringLiteral("-select_streams"), QStringLiteral("v:0"),
                              QStringLiteral("-show_entries"),
                              QStringLiteral("stream=pix_fmt,profile")})
        .replace(QLatin1Char(','), QLatin1Char('/'));
}

Rgb probe_pixel_as_played(const QString& path, double t, int x, int y)
{
    // Tags are read as key=value lines into a map. Untagged or unknown spaces fall back to the
    // size rule, and any range other than "pc" is read as limited.
    const ToolRun info =
        run_tool(QStringLiteral("ffprobe"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                  QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                  QStringLiteral("stream=width,height,color_space,color_range"),
                  QStringLiteral("-of"), QStringLiteral("default=noprint_wrappers=1"), path});
    QMap<QString, QString> size;
    for (const QString& line : QString::fromUtf8(info.out).split(QLatin1Char('\n'))) {
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq > 0)
            size[line.left(eq)] = line.mid(eq + 1).trimmed();
    }
    Rgb rgb;
    if (info.exit_code != 0)
        return rgb;
    const QString space = size.value(QStringLiteral("color_space"));
    QString matrix;
    if (space == QLatin1String("bt709"))
        matrix = QStringLiteral("bt709");
    else if (space == QLatin1String("smpte170m") || space == QLatin1String("bt470bg"))
        matrix = QStringLiteral("bt601");
    else
        matrix = plays_as_hd(size.value(QStringLiteral("width")).toInt(),
                             size.value(QStringLiteral("height")).toInt())
                     ? QStringLiteral("bt709")
                     : QStringLiteral("bt601");
    const QString range = size.value(QStringLiteral("color_range")) == QLatin1String("pc")
                              ? QStringLiteral("pc")
                              : QStringLiteral("tv");
    // The 4x4 crop starts 2 pixels up and left of (x, y), clamped at 0, and is averaged to one
    // pixel. Input seeking with -ss before -i reads the frame at t.
    const ToolRun r = run_tool(
        QStringLiteral("ffmpeg"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-ss"), num(t),
         QStringLiteral("-i"), path, QStringLiteral("-frames:v"), QStringLiteral("1"),
         QStringLiteral("-vf"),
         QStringLiteral("crop=4:4:%1:%2,scale=1:1:flags=area:in_color_matrix=%3:in_range=%4,"
                        "format=rgb24")
             .arg(std::max(0, x - 2))
             .arg(std::max(0, y - 2))
             .arg(matrix, range),
         QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("pipe:1")});
    if (r.exit_code == 0 && r.out.size() >= 3) {
        rgb.r = static_cast<unsigned char>(r.out[0]);
        rgb.g = static_cast<unsigned char>(r.out[1]);
        rgb.b = static_cast<unsigned char>(r.out[2]);
    }
    return rgb;
}

std::vector<double> flash_onsets(const QString& path, double rise)
{
    // signalstats with metadata printing writes a frame line (carrying pts_time) followed by that
    // frame's key lines to stdout, and the -an flag skips decoding audio.
    const ToolRun r = run_tool(
        QStringLiteral("ffmpeg"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
         QStringLiteral("-an"), QStringLiteral("-vf"),
         QStringLiteral("signalstats,metadata=mode=print:key=lavfi.signalstats.YAVG:file=-"),
         QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")},
        240000);
    std::vector<double> onsets;
    static const QRegularExpression frame(QStringLiteral("pts_time:([-0-9.e]+)"));
    static const QRegularExpression yavg(QStringLiteral("YAVG=([0-9.]+)"));
    // The latest pts_time is held in `time` and credited to the YAVG line that follows it.
    // previous starts at -1, so the first frame is never an onset.
    double time = 0.0;
    double previous = -1.0;
    for (const QString& line : QString::fromUtf8(r.out).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch f = frame.match(line);
        if (f.hasMatch()) {
            time = f.captured(1).toDouble();
            continue;
        }
        const QRegularExpressionMatch y = yavg.match(line);
        if (!y.hasMatch())
            continue;
        const double v = y.captured(1).toDouble();
        // Only a rise above `rise` from one frame to the next counts: a YAVG of 16 followed by 235
        // jumps by 219, which is an onset at the default of 25.
        if (previous >= 0 && v - previous > rise)
            onsets.push_back(time);
        previous = v;
    }
    return onsets;
}

std::vector<double> beep_onsets(const QString& path)
{
    // silencedetect logs to stderr, so the times are read from r.err. Noise below -35 dB that
    // lasts at least 0.05 s counts as silence.
    const ToolRun r =
        run_tool(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"), QStringLiteral("-i"),
                  path, QStringLiteral("-vn"), QStringLiteral("-af"),
                  QStringLiteral("silencedetect=n=-35dB:d=0.05"), QStringLiteral("-f"),
                  QStringLiteral("null"), QStringLiteral("-")},
                 240000);
    std::vector<double> onsets;
    static const QRegularExpression end(QStringLiteral("silence_end: ([-0-9.e]+)"));
    // Each silence_end is the moment sound resumes. Sound that starts at time 0, with no silence
    // before it, yields no onset.
    auto it = end.globalMatch(QString::fromUtf8(r.err));
    while (it.hasNext())
        onsets.push_back(it.next().captured(1).toDouble());
    return onsets;
}

int count_frames(const QString& path)
{
    bool ok = false;
    // -count_frames decodes the whole stream to count frames. An empty or non-numeric answer fails
    // toInt and gives -1.
    const int n =
        probe_entry(path, {QStringLiteral("-count_frames"), QStringLiteral("-select_streams"),
                           QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                           QStringLiteral("stream=nb_read_frames")})
            .toInt(&ok);
    return ok ? n : -1;
}

double audio_duration(const QString& path)
{
    return probe_duration(path, QStringLiteral("a:0"));
}

ToolRun render_project(const vesk::editor::Project& project, const QString& output,
                       const vesk::editor::SourceSet& silent_sources, int timeout_ms)
{
    // The sources' pictures probed as the editor's render does.
    const QStringList command =
        vesk::editor::build_render_command(project, vesk::editor::to_path(output), silent_sources,
                                           vesk::media::probe_source_pictures(project));
    // An empty command returns a default-constructed ToolRun without running anything.
    if (command.isEmpty())
        return {};
    // VESK_RENDER_KEEP=1 keeps the arguments beside the output, one per line.
    if (qEnvironmentVariableIsSet("VESK_RENDER_KEEP")) {
        // The file is named after the output with ".args" appended; if it cannot be opened,
        // nothing is written and the render still runs.
        QFile args(output + QStringLiteral(".args"));
        if (args.open(QIODevice::WriteOnly))
            args.write(command.join(QLatin1Char('\n')).toUtf8());
    }
    // The first element of the command is the program; the rest are its arguments.
    return run_tool(command.first(), command.mid(1), timeout_ms);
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
    // The rate is read as a fraction: "30000/1001" gives 29.97. "0/0", a zero denominator, or text
    // without exactly one slash gives -1.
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
    // Only the first YAVG printed for the single frame is used; no match gives -1.
    static const QRegularExpression yavg(QStringLiteral("lavfi\\.signalstats\\.YAVG=([0-9.]+)"));
    const QRegularExpressionMatch m = yavg.match(QString::fromUtf8(r.out));
    return m.hasMatch() ? m.captured(1).toDouble() : -1;
}

double frame_difference(const QString& a, double t_a, const QString& b, double t_b)
{
    // Each input seeks separately, so the frames at t_a and t_b are compared. blend difference
    // gives per-pixel absolute differences, and signalstats averages each plane.
    const ToolRun r =
        run_tool(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-ss"), num(t_a),
                  QStringLiteral("-i"), a, QStringLiteral("-ss"), num(t_b), QStringLiteral("-i"), b,
                  QStringLiteral("-filter_complex"),
                  QStringLiteral("[0:v][1:v]blend=all_mode=difference,format=yuv444p,signalstats,"
                                 "metadata=mode=print:file=-"),
                  QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-f"),
                  QStringLiteral("null"), QStringLiteral("-")});
    static const QRegularExpression stat(
        QStringLiteral("lavfi\\.signalstats\\.(YAVG|UAVG|VAVG)=([0-9.]+)"));
    // The first frame's averages only.
    double sum = 0.0;
    QStringList found;
    auto it = stat.globalMatch(QString::fromUtf8(r.out));
    // The loop stops at the first repeated plane name, so only one frame's Y, U and V averages are
    // summed. Fewer than three gives -1.
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        if (found.contains(m.captured(1)))
            break;
        found << m.captured(1);
        sum += m.captured(2).toDouble();
    }
    return found.size() == 3 ? sum / 3.0 : -1;
}

std::vector<QImage> render_frames(const QString& path, int w, int h)
{
    QProcess ff;
    // The rawvideo output is BGRA bytes, whose layout on a little-endian machine is what
    // Format_RGB32 reads.
    ff.start(QStringLiteral("ffmpeg"),
             {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
              QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"),
              QStringLiteral("bgra"), QStringLiteral("-")});
    ff.waitForFinished(240000);
    const QByteArray raw = ff.readAllStandardOutput();
    std::vector<QImage> frames;
    // Frames are sliced every w*h*4 bytes, and a trailing partial frame is dropped. A w or h that
    // does not match the file misaligns every frame.
    const int size = w * h * 4;
    for (int at = 0; at + size <= raw.size(); at += size)
        frames.push_back(QImage(reinterpret_cast<const uchar*>(raw.constData() + at), w, h, w * 4,
                                QImage::Format_RGB32)
                             .copy());
    return frames;
}

double psnr(const QImage& a, const QImage& b)
{
    // Null images and images of different sizes both give 0.
    if (a.size() != b.size() || a.isNull())
        return 0.0;
    double sum = 0.0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            for (int d :
                 {qRed(p[x]) - qRed(q[x]), qGreen(p[x]) - qGreen(q[x]), qBlue(p[x]) - qBlue(q[x])})
                sum += d * d;
    }
    // The mean squared error is taken over three channels per pixel. An MSE of 1 gives
    // 10*log10(65025), about 48.1, and an error of essentially zero is reported as 99.
    const double mse = sum / (3.0 * a.width() * a.height());
    return mse <= 1e-9 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

} // namespace vesk::test
