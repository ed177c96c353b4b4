// The preview builder with a real libmpv player (null video and audio outputs): what
// the player shows for a project, which way it goes there, and the builder's timing.
#include "media/graph/clip_chains.h"
#include "media/graph/render_graph.h"
#include "media/graph/timeline_length.h"
#include "media/preview/mpv_player.h"
#include "media/preview/preview_builder.h"
#include "media/preview/preview_graph.h"
#include "media/preview/preview_window.h"
#include "media/tools/audio_stream_probe.h"
#include "media/tools/ffmpeg_locator.h"
#include "media/tools/source_probe.h"
#include "model/paths.h"
#include "tests/media/preview_fixtures.h"
#include "tests/media/render_probes.h"
#include "tests/media/tool_test_helpers.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/progress_wait.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QElapsedTimer>
#include <QPainter>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <random>
#include <thread>

using namespace vesk::editor;
using namespace vesk::test;
namespace fs = std::filesystem;

namespace {

constexpr int kW = 160;
constexpr int kH = 120;

PlayerOutputs null_outputs()
{
    PlayerOutputs o;
    o.null_video = true;
    o.null_audio = true;
    return o;
}

Track track(int kind)
{
    Track t;
    t.kind = kind;
    return t;
}

void small_canvas(Project& p)
{
    p.canvas_w = kW;
    p.canvas_h = kH;
    p.canvas_fps = 30;
    p.tracks = {track(TrackKindVideo), track(TrackKindAudio)};
}

ProjectClip media_clip(const QString& source, double t_in, double t_out, double start)
{
    ProjectClip c;
    c.source = to_path(source);
    c.t_in = t_in;
    c.t_out = t_out;
    c.timeline_start = start;
    c.track_idx = 0;
    return c;
}

ProjectClip text_clip(const std::string& text, double start, double length)
{
    ProjectClip c;
    c.kind = ClipKindText;
    c.t_in = 0.0;
    c.t_out = length;
    c.timeline_start = start;
    c.text_overlay.text = text;
    c.text_overlay.font_size = 12;
    return c;
}

// Counts rebuilt signals and keeps the last graph text.
struct Rebuilds
{
    int count = 0;
    QString graph;
    QStringList further;
    fs::path primary;
    QElapsedTimer last;

    void watch(PreviewBuilder& b)
    {
        QObject::connect(&b, &PreviewBuilder::rebuilt, &b,
                         [this](QString g, QStringList f, fs::path p) {
                             ++count;
                             graph = g;
                             further = f;
                             primary = p;
                             last.start();
                         });
    }
};

enum class Colour { Red, Green, Blue, White, Other };

Colour colour_of(const QColor& c)
{
    if (!c.isValid())
        return Colour::Other;
    const bool r = c.red() > 180, g = c.green() > 100, b = c.blue() > 180;
    const bool r0 = c.red() < 60, g0 = c.green() < 60, b0 = c.blue() < 60;
    if (r && g && b)
        return Colour::White;
    if (r && g0 && b0)
        return Colour::Red;
    if (r0 && g && b0)
        return Colour::Green;
    if (r0 && g0 && b)
        return Colour::Blue;
    return Colour::Other;
}

// The colour near the top-left corner (text clips draw at the centre).
Colour corner_colour(const MpvPlayer& player)
{
    const QImage frame = player.current_frame();
    if (frame.isNull())
        return Colour::Other;
    return colour_of(frame.pixelColor(4, 4));
}

// Waits until the player reports a loaded length once more (`known` spies on
// duration_known). The builder's probes run under limits of their own, longer after each
// time-out on a busy machine, so only the last guard bounds the wait.
bool loaded_again(QSignalSpy& known)
{
    const int before = known.count();
    const ProgressWait waited =
        wait_for_progress([&] { return known.count() > before; }, under_its_own_limits());
    if (!waited)
        qWarning("no load: %s", qPrintable(waited.why));
    return waited;
}

// Changes the project and lets the builder apply it.
void edit(Project& p)
{
    Q_EMIT p.changed();
}

// Saves a preview grab and the render's frame side by side as
// screenshots/<name>.png beside the test program when it goes out of scope, whatever
// the comparison found.
struct KeptGrab
{
    QString name;
    const QImage& preview;
    QImage render;

    ~KeptGrab()
    {
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
        QDir().mkpath(dir);
        const QSize a = preview.size(), b = render.size();
        QImage pair(a.width() + b.width() + 4, std::max({a.height(), b.height(), 1}),
                    QImage::Format_RGB32);
        pair.fill(Qt::magenta);
        QPainter painter(&pair);
        if (!preview.isNull())
            painter.drawImage(0, 0, preview);
        if (!render.isNull())
            painter.drawImage(a.width() + 4, 0, render);
        painter.end();
        pair.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }
};

} // namespace

class TestPreviewBuilder : public QObject
{
    Q_OBJECT

    QTemporaryDir tmp;
    QString ramp_a, ramp_b; // 4 s ramps: red for A, blue for B
    QString red, green, blue, white, green_silent, two_audio;

    QString file(const QString& name) const { return tmp.filePath(name); }

    // Seeks exactly to `seconds` and waits until the centre pixel shows the ramp of
    // `channel` ('r' for A, 'b' for B) at `source` seconds, within a frame. On failure
    // `shown` tells what was seen last.
    static bool shows_ramp(MpvPlayer& player, double seconds, char channel, double source,
                           QString& shown)
    {
        player.seek(seconds, true);
        if (!wait_for_position(player, seconds, 0.002)) {
            shown = QStringLiteral("position %1").arg(player.time_pos());
            return false;
        }
        return shows_ramp_now(player, channel, source, shown);
    }

    // Polls until the frame the player shows matches frame `n` of `rendered`: frame n is
    // the best match among all render frames, or as good within the colour rounding of
    // two decoders (neighbouring ramp frames differ by little more; black frames of a gap
    // are all alike), and close. The last grab is kept beside the render's frame as
    // screenshots/<grab_name>.png. On failure `failure` tells what was seen.
    static bool shows_render_frame(const MpvPlayer& player, const std::vector<QImage>& rendered,
                                   int n, const QString& grab_name, QString& failure)
    {
        const bool exists = n >= 0 && n < static_cast<int>(rendered.size());
        QImage shown;
        const KeptGrab kept{grab_name, shown,
                            exists ? rendered[static_cast<std::size_t>(n)] : QImage()};
        QElapsedTimer clock;
        clock.start();
        // The picture follows the position within a few frames' time.
        do {
            shown = player.current_frame().convertToFormat(QImage::Format_RGB32);
            int best = -1;
            double best_psnr = 0.0;
            for (std::size_t i = 0; i < rendered.size(); ++i) {
                const double q = psnr(shown, rendered[i]);
                if (q > best_psnr) {
                    best_psnr = q;
                    best = static_cast<int>(i);
                }
            }
            const double at_n = exists ? psnr(shown, rendered[static_cast<std::size_t>(n)]) : 0.0;
            if (at_n >= best_psnr - 3.0 && at_n > 35.0)
                return true;
            failure = QStringLiteral("preview %1x%2 best matches render frame %3 at %4 dB, "
                                     "frame %5 at %6 dB")
                          .arg(shown.width())
                          .arg(shown.height())
                          .arg(best)
                          .arg(best_psnr)
                          .arg(n)
                          .arg(at_n);
            QTest::qWait(20);
        } while (clock.elapsed() < 30000);
        return false;
    }

    static bool shows_ramp_now(MpvPlayer& player, char channel, double source, QString& shown)
    {
        QElapsedTimer clock;
        clock.start();
        do {
            const QColor c = shown_centre(player);
            if (c.isValid()) {
                const char seen = c.red() > c.blue() ? 'r' : 'b';
                const double t = ramp_time(seen == 'r' ? c.red() : c.blue());
                shown = QStringLiteral("%1 at %2").arg(QLatin1Char(seen)).arg(t);
                if (seen == channel && qAbs(t - source) < 0.045)
                    return true;
            }
            QTest::qWait(20);
        } while (clock.elapsed() < 20000);
        return false;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        ramp_a = file(QStringLiteral("ramp_a.mp4"));
        ramp_b = file(QStringLiteral("ramp_b.mp4"));
        red = file(QStringLiteral("red.mp4"));
        green = file(QStringLiteral("green.mp4"));
        blue = file(QStringLiteral("blue.mp4"));
        white = file(QStringLiteral("white.mp4"));
        green_silent = file(QStringLiteral("green_silent.mp4"));
        two_audio = file(QStringLiteral("two_audio.mp4"));
        QVERIFY(make_ramp_clip(ramp_a, 'r', 4.0));
        QVERIFY(make_ramp_clip(ramp_b, 'b', 4.0));
        QVERIFY(make_color_clip(red, QStringLiteral("red"), 3.0));
        QVERIFY(make_color_clip(green, QStringLiteral("green"), 3.0));
        QVERIFY(make_color_clip(blue, QStringLiteral("blue"), 3.0));
        QVERIFY(make_color_clip(white, QStringLiteral("white"), 3.0));
        QVERIFY(make_color_clip(green_silent, QStringLiteral("green"), 3.0, kW, kH, false));
        QVERIFY(make_test_clip(two_audio, 3.0, kW, kH, 30.0, 30, 2));
    }

    // Two clips of two sources: A from 0 to 2 s at 0, B from 1 to 3 s at 2.
    void cut_shows_each_clip_at_its_source_time()
    {
        Project p;
        small_canvas(p);
        p.clips = {media_clip(ramp_a, 0.0, 2.0, 0.0), media_clip(ramp_b, 1.0, 3.0, 2.0)};
        MpvPlayer player(null_outputs());
        PreviewBuilder builder(&p, &player);
        edit(p);
        QTRY_COMPARE_WITH_TIMEOUT(player.duration(), 4.0, 30000);
        QVERIFY(player.graph_loaded());

        struct Case
        {
            double t;
            char channel;
            double source;
        };
        const Case cases[] = {
            {0.2, 'r', 0.2}, {1.8, 'r', 1.8}, {2.2, 'b', 1.2}, {3.8, 'b', 2.8}, {1.0, 'r', 1.0}};
        for (const Case& c : cases) {
            QString shown;
            QVERIFY2(shows_ramp(player, c.t, c.channel, c.source, shown),
                     qPrintable(QStringLiteral("at %1: %2").arg(c.t).arg(shown)));
        }

        // Playing across the cut.
        player.seek(1.7, true);
        QVERIFY(wait_for_position(player, 1.7));
        player.play();
        VESK_WAIT_FOR_PROGRESS(player.time_pos() > 2.4, position_of(player));
        player.pause();
        QTest::qWait(300);
        QString shown;
        const double t = player.time_pos();
        QVERIFY2(shows_ramp_now(player, 'b', t - 1.0, shown),
                 qPrintable(QStringLiteral("at %1: %2").arg(t).arg(shown)));

        // A step back in the graph shows the frame before, of the right clip.
        player.seek(2.6, true);
        QVERIFY(wait_for_position(player, 2.6));
        // Step only once the sought frame is on screen, as a person would.
        QTRY_VERIFY_WITH_TIMEOUT(shows_ramp_now(player, 'b', 1.6, shown), 30000);
        player.frame_step(-1);
        QVERIFY(wait_for_position(player, 2.6 - 1.0 / 30, 0.002));
        QVERIFY2(shows_ramp_now(player, 'b', 1.6 - 1.0 / 30, shown), qPrintable(shown));

        // An edit that leaves the picture as it is restores the same frame.
        player.seek(2.6, true);
        QVERIFY(wait_for_position(player, 2.6));
        p.clips[0].label = "renamed";
        edit(p);
        QSignalSpy known(&player, &MpvPlayer::duration_known);
        QVERIFY(loaded_again(known));
        QVERIFY(wait_for_position(player, 2.6));
        QVERIFY2(shows_ramp_now(player, 'b', 1.6, shown), qPrintable(shown));
    }

    // A transport stream is opened well before the clip's in point and cut to it inside
    // the graph; the preview must show the frames the render shows: the source time of
    // every timeline time, however far past the stream's first group of pictures the
    // clip starts.
    void transport_stream_clip_shows_its_source_time()
    {
        // 14 s, one keyframe a second, black for 10 s, then blue ramps like clip B's
        // (40 + 50 * (source time - 10)).
        const QString ts = file(QStringLiteral("slow ramp.ts"));
        const QStringList args{"-hide_banner",
                               "-loglevel",
                               "error",
                               "-y",
                               "-f",
                               "lavfi",
                               "-i",
                               "color=c=black:s=160x120:r=30:d=14,format=gbrp,geq=r=0:g=0:b='if("
                               "gte(T,10),40+50*(T-10),0)'",
                               "-f",
                               "lavfi",
                               "-i",
                               "sine=frequency=440:sample_rate=48000:duration=14",
                               "-c:v",
                               "libx264",
                               "-preset",
                               "ultrafast",
                               "-qp",
                               "0",
                               "-pix_fmt",
                               "yuv444p",
                               "-g",
                               "30",
                               "-c:a",
                               "aac",
                               "-t",
                               "14",
                               "-f",
                               "mpegts",
                               ts};
        QCOMPARE(run_tool(QStringLiteral("ffmpeg"), args, 120000).exit_code, 0);

        Project p;
        small_canvas(p);
        p.clips = {media_clip(ramp_a, 0.0, 2.0, 0.0), media_clip(ts, 11.3, 13.3, 2.0)};
        QVERIFY(build_project_graph(p).input_args.contains(QStringLiteral("1.300")));
        MpvPlayer player(null_outputs());
        PreviewBuilder builder(&p, &player);
        edit(p);
        QTRY_COMPARE_WITH_TIMEOUT(player.duration(), 4.0, 30000);
        QVERIFY(player.graph_loaded());

        // The render of the same project: the preview must show its frames.
        const QString out = file(QStringLiteral("ts-cut.mp4"));
        const ToolRun run = render_project(p, out);
        QVERIFY2(run.exit_code == 0, run.err.constData());

        struct Case
        {
            double t;      // timeline time of a frame
            double source; // source time of that frame; < 0: clip A
        };
        const Case cases[] = {
            {2.1, 11.4}, {3.0, 12.3}, {0.5, -1.0}, {3.9, 13.2}, {61.0 / 30, 11.3 + 1.0 / 30}};
        for (const Case& c : cases) {
            player.seek(c.t, true);
            QVERIFY2(
                wait_for_position(player, c.t),
                qPrintable(QStringLiteral("at %1: position %2").arg(c.t).arg(player.time_pos())));
            QString shown;
            if (c.source < 0.0) {
                QVERIFY2(shows_ramp_now(player, 'r', c.t, shown), qPrintable(shown));
                continue;
            }
            // ffmpeg's seek, like the player's, gives the first frame at or after it.
            const Rgb rendered = probe_pixel(out, c.t - 0.005, kW / 2, kH / 2);
            QVERIFY(rendered.valid());
            const double render_source = ramp_time(rendered.b) + 10.0;
            // The transport stream carries its picture about 21 ms after its start, so
            // the frame shown at a time may be the one before it in the source.
            QVERIFY2(std::fabs(render_source - c.source) < 0.045 + 0.022,
                     qPrintable(QStringLiteral("render at %1: %2").arg(c.t).arg(render_source)));
            // The same frame: closer than the 1/30 s between two frames.
            QTRY_VERIFY2_WITH_TIMEOUT(
                [&] {
                    const QColor px = shown_centre(player);
                    const double preview_source = ramp_time(px.blue()) + 10.0;
                    shown = QStringLiteral("at %1: preview %2, render %3")
                                .arg(c.t)
                                .arg(preview_source)
                                .arg(render_source);
                    return px.isValid() && px.red() < 30 &&
                           std::fabs(preview_source - render_source) < 0.03;
                }(),
                qPrintable(shown), 30000);
        }
    }

    // The preview reports the length the render has, on the canvas frame grid: cuts of
    // off-grid lengths, a gap, a transition, a text clip ending last.
    void preview_lasts_as_long_as_the_render_data()
    {
        QTest::addColumn<double>("fps");
        QTest::addColumn<int>("shape");
        QTest::newRow("cuts 25") << 25.0 << 0;
        QTest::newRow("gap 29.97") << 29.97 << 1;
        QTest::newRow("transition 30") << 30.0 << 2;
        QTest::newRow("text at the end 24") << 24.0 << 3;
    }

    void preview_lasts_as_long_as_the_render()
    {
        QFETCH(double, fps);
        QFETCH(int, shape);
        Project p;
        small_canvas(p);
        p.canvas_fps = fps;
        switch (shape) {
        case 0:
            p.clips = {media_clip(ramp_a, 0.0, 1.013, 0.0), media_clip(ramp_b, 0.31, 1.777, 1.013),
                       media_clip(ramp_a, 2.0, 2.517, 2.479)};
            break;
        case 1:
            p.clips = {media_clip(ramp_a, 0.0, 1.01, 0.0), media_clip(ramp_b, 1.0, 2.33, 1.71)};
            break;
        case 2: {
            ProjectClip b = media_clip(ramp_b, 0.5, 2.51, 1.52);
            b.transition_in = TransitionDissolve;
            b.transition_dur = 0.49;
            p.clips = {media_clip(ramp_a, 0.0, 2.01, 0.0), b};
            break;
        }
        default:
            p.clips = {media_clip(ramp_a, 0.0, 1.51, 0.0), text_clip("end", 1.0, 1.77)};
            break;
        }
        MpvPlayer player(null_outputs());
        PreviewBuilder builder(&p, &player);
        QSignalSpy known(&player, &MpvPlayer::duration_known);
        edit(p);
        QVERIFY(loaded_again(known));
        QVERIFY(player.graph_loaded());
        const double shown = player.duration();

        const QString out = file(QStringLiteral("length-%1.mp4").arg(shape));
        const ToolRun run = render_project(p, out);
        QVERIFY2(run.exit_code == 0, run.err.constData());
        const double rendered = probe_format_duration(out);
        QVERIFY2(std::fabs(shown - rendered) <= 1.0 / fps + 1e-6,
                 qPrintable(QStringLiteral("preview %1 s, render %2 s").arg(shown).arg(rendered)));
        QCOMPARE(shown, timeline_length(p));
    }

    // The frame the preview shows at a time is the frame the render writes there: for
    // each project and time, the render frame that best matches the grabbed preview
    // frame is the one at that time, and they match closely. Times between two frame
    // starts show the frame that started last; past a source's last frame, and at the
    // end of the timeline, the last frame holds.
    void preview_frame_equals_the_render_frame()
    {
        // Ramps with moving stripes: the ramp alone changes by less than two levels a
        // frame, which the render's lossy 4:2:0 frames blur, so that a frame one or two
        // off matched as well as the right one and a right frame could match worse.
        const QString moving_a = file(QStringLiteral("moving_a.mp4"));
        const QString moving_b = file(QStringLiteral("moving_b.mp4"));
        const QString small = file(QStringLiteral("moving_small.mp4"));
        const QString big = file(QStringLiteral("moving_big.mp4"));
        QVERIFY(make_moving_ramp_clip(moving_a, 'r', 4.0));
        QVERIFY(make_moving_ramp_clip(moving_b, 'b', 4.0));
        QVERIFY(make_moving_ramp_clip(small, 'r', 4.0, 96, 72));
        QVERIFY(make_moving_ramp_clip(big, 'b', 4.0, 320, 240));
        auto sized = [](ProjectClip c, int w, int h) {
            c.src_w = w;
            c.src_h = h;
            return c;
        };
        // Phone recordings: stored 322 x 242 (odd halves), shown upright by their
        // display matrix, so turned a quarter they stand 242 x 322.
        const QString phone = file(QStringLiteral("phone_90.mp4"));
        const QString phone_270 = file(QStringLiteral("phone_270.mp4"));
        const QString phone_180 = file(QStringLiteral("phone_180.mp4"));
        QVERIFY(make_rotated_clip(phone, 90, 3.0, 322, 242));
        QVERIFY(make_rotated_clip(phone_270, 270, 3.0, 322, 242));
        QVERIFY(make_rotated_clip(phone_180, 180, 3.0, 322, 242));
        const QString selfie = file(QStringLiteral("selfie_90.mp4"));
        QVERIFY(make_rotated_clip(selfie, 90, 3.0, 322, 242, true));
        // The probe sees them as they are shown, as the editor adds them.
        for (const QString& f : {phone, phone_270}) {
            const ProbedInfo info = vesk::media::probe_clip(to_path(f));
            QVERIFY2(
                info.width == 242 && info.height == 322,
                qPrintable(QStringLiteral("%1: %2x%3").arg(f).arg(info.width).arg(info.height)));
        }
        struct Case
        {
            const char* name;
            std::vector<ProjectClip> clips;
            // Times in frames of the canvas rate; a fraction is a time between two frame
            // starts, where the render holds the frame that started last.
            std::vector<double> frames;
            int canvas_w = kW;
            int canvas_h = kH;
            int video_tracks = 1;
            double fps = 30.0;
            std::string canvas_color = "black";
            // The render's first frame, whose zoom has barely begun, must show the picture
            // of the same clips without their Ken Burns zoom.
            bool zoom_keeps_shape = false;
        };
        ProjectClip scaled = sized(media_clip(moving_a, 0, 4, 0), kW, kH);
        scaled.transform.scale_x = 0.5;
        ProjectClip placed = sized(media_clip(moving_b, 0, 4, 0), kW, kH);
        placed.transform.scale_x = 0.5;
        placed.transform.scale_y = 0.5;
        placed.transform.pos_x = 30;
        placed.transform.pos_y = -20;
        ProjectClip phone_over = sized(media_clip(phone_270, 0.4, 2.9, 0.2), 242, 322);
        phone_over.track_idx = 1;
        phone_over.transform.scale_x = 0.4;
        phone_over.transform.scale_y = 0.4;
        phone_over.transform.pos_x = 35;
        phone_over.transform.pos_y = 10;
        ProjectClip upside_down = sized(media_clip(phone_180, 0.5, 2.5, 0), 322, 242);
        upside_down.transform.pos_x = 30;
        upside_down.transform.pos_y = -25;
        ProjectClip selfie_moved = sized(media_clip(selfie, 0, 3, 0), 242, 322);
        selfie_moved.transform.pos_x = -45;
        selfie_moved.transform.scale_x = 0.5;
        selfie_moved.transform.scale_y = 0.5;
        // A 30 fps source on a 15 fps canvas.
        ProjectClip twice_the_rate = sized(media_clip(moving_a, 0, 4, 0), kW, kH);
        twice_the_rate.src_fps = 30.0;
        // A one-frame white flash between two ramps, as a cut of a single frame.
        ProjectClip flash = sized(media_clip(white, 0, 1.0 / 30, 0.7), kW, kH);
        // Colour bars written as a recorder without colour tags writes them below HD sizes
        // (BT.601), half a second, with soft edges: the preview's and the test's decoders
        // upsample sharp chroma edges differently.
        const QString bars_sd = file(QStringLiteral("bars_sd.mp4"));
        QVERIFY(make_bar_source(bars_sd, 854, 480, 0.5, true));
        // The same written at an HD size (BT.709), with no tags either.
        const QString bars_hd = file(QStringLiteral("bars_hd.mp4"));
        QVERIFY(make_bar_source(bars_hd, 1280, 720, 0.5, true));
        ProjectClip red_text = text_clip("Red", 0, 0.5);
        red_text.text_overlay.color_hex = "#C83232";
        red_text.text_overlay.font_size = 64;
        ProjectClip graded_sd = sized(media_clip(bars_sd, 0, 0.5, 0), 854, 480);
        graded_sd.effects.gain_r = 1.25;
        graded_sd.effects.lift_b = 15;
        graded_sd.effects.temperature = -40;
        // Stored 120 x 120 with pixels 4:3 wide, as DV and HDV recorders write them: shown
        // 160 x 120, the size the import gives the canvas.
        const QString wide = file(QStringLiteral("anamorphic.mp4"));
        QCOMPARE(run_tool(QStringLiteral("ffmpeg"),
                          {"-v", "error", "-y", "-f", "lavfi", "-i",
                           "color=c=black:s=120x120:r=30:d=2,format=gbrp,geq=r='40+50*T':"
                           "g='40+160*X/W':b='40+160*Y/H',setsar=4/3",
                           "-c:v", "libx264", "-preset", "ultrafast", "-qp", "0", "-pix_fmt",
                           "yuv444p", wide},
                          120000)
                     .exit_code,
                 0);
        const ProbedInfo wide_info = vesk::media::probe_clip(to_path(wide));
        ProjectClip phone_zoom = sized(media_clip(phone_270, 0, 3, 0), 242, 322);
        phone_zoom.effects.ken_burns = true;
        phone_zoom.effects.ken_burns_zoom_to = 1.5;
        ProjectClip phone_keyed = sized(media_clip(phone, 0, 3, 0), 242, 322);
        // Keyed values hold from their key to the next.
        phone_keyed.transform.scale_x_keyframes = {{0.0, 0.6}, {1.0, 0.45}, {2.0, 0.3}};
        phone_keyed.transform.scale_y_keyframes = {{0.0, 0.6}, {1.0, 0.4}, {2.0, 0.3}};
        phone_keyed.transform.rotation_deg = 25;
        phone_keyed.transform.pos_x = -20;
        // Recorders write bidirectional frames; a clip on an upper track shows its source
        // 0.7 s behind the timeline, so a frame it needs lies before a seek's target.
        const QString bidir = file(QStringLiteral("ramp_bidir.mp4"));
        QVERIFY(make_ramp_clip(bidir, 'b', 4.0, true, kW, kH, 30, 2));
        ProjectClip over = sized(media_clip(bidir, 0.5, 3.5, 1.2), kW, kH);
        over.track_idx = 1;
        ProjectClip third = sized(media_clip(small, 1.0, 3.0, 0.4), 96, 72);
        third.track_idx = 2;
        third.transform.scale_x = third.transform.scale_y = 0.5;
        third.transform.pos_x = -40;
        const std::vector<Case> cases = {
            {"three tracks and a text, seeks deep into the upper clips",
             {sized(media_clip(ramp_a, 0, 4, 0), kW, kH), over, third, text_clip("3", 0.5, 3.0)},
             {79, 101, 47},
             kW,
             kH,
             3},
            {"single clip after a gap",
             {sized(media_clip(moving_a, 0, 3, 0.5), kW, kH)},
             {6, 15, 30, 60}},
            {"source smaller than the canvas",
             {sized(media_clip(small, 0, 4, 0), 96, 72)},
             {30, 90}},
            {"source larger than the canvas",
             {sized(media_clip(big, 0, 4, 0), 320, 240)},
             {30, 90}},
            {"non-uniform scale", {scaled}, {45}},
            {"scale and position", {placed}, {45}},
            {"out point before the source end",
             {sized(media_clip(moving_a, 0.5, 2.5, 0), kW, kH)},
             {59, 15}},
            {"last frame", {sized(media_clip(moving_a, 0, 4, 0), kW, kH)}, {119, 118, 119.6}},
            {"between frame starts, one file",
             {sized(media_clip(moving_a, 0, 4, 0), kW, kH)},
             {45.5, 20.31, 100.97}},
            {"between frame starts, around a one-frame flash",
             {sized(media_clip(moving_a, 0, 0.7, 0), kW, kH), flash,
              sized(media_clip(moving_b, 1.0, 3.0, 0.7 + 1.0 / 30), kW, kH)},
             {20.31, 21.5, 20.97, 22.4}},
            {"out point past the source's end",
             {sized(media_clip(moving_a, 0, 4.5, 0.5), kW, kH)},
             {134, 140.5, 148.6}},
            {"source faster than the canvas", {twice_the_rate}, {10.6, 31.5}, kW, kH, 1, 15.0},
            {"end of a two-clip timeline",
             {sized(media_clip(moving_a, 0, 1, 0), kW, kH),
              sized(media_clip(moving_b, 3, 4, 1), kW, kH)},
             {59.01, 59.6, 58}},
            {"rotated phone source", {sized(media_clip(phone, 0, 3, 0), 242, 322)}, {15, 50}},
            {"rotated phone source on a canvas of its size",
             {sized(media_clip(phone_270, 0, 3, 0), 242, 322)},
             {20, 70},
             242,
             322},
            {"upside-down source off centre", {upside_down}, {10, 40}},
            {"mirrored phone source off centre", {selfie_moved}, {25, 75}},
            // Under the phone's sharp colour edges the stripes lose more to the render's
            // 4:2:0 frames than a frame's match needs; the phone's own place tells here.
            {"rotated phone source over another track",
             {sized(media_clip(ramp_a, 0, 3, 0), kW, kH), phone_over},
             {12, 60},
             kW,
             kH,
             2},
            {"keyed scale and rotation of a phone source", {phone_keyed}, {5, 40, 85}},
            {"untagged SD bars under a red text on an HD canvas",
             {sized(media_clip(bars_sd, 0, 0.5, 0), 854, 480), red_text},
             {8},
             1280,
             720},
            {"untagged HD bars on an HD canvas",
             {sized(media_clip(bars_hd, 0, 0.5, 0), 1280, 720)},
             {8},
             1280,
             720},
            {"a coloured HD canvas around an ungraded SD clip",
             {sized(media_clip(bars_sd, 0, 0.5, 0), 854, 480)},
             {8},
             1280,
             720,
             1,
             30.0,
             "#C82878"},
            {"colour-balanced SD clip played as its file", {graded_sd}, {8}, 854, 480},
            {"anamorphic source on the canvas its import sets",
             {sized(media_clip(wide, 0, 2, 0), wide_info.width, wide_info.height)},
             {15, 45},
             wide_info.width,
             wide_info.height},
            {"Ken Burns on a phone clip", {phone_zoom}, {5, 60}, kW, kH, 1, 30.0, "black", true},
        };
        int shown = 0, asked = 0;
        QStringList failures;
        for (const Case& c : cases) {
            Project p;
            small_canvas(p);
            p.canvas_w = c.canvas_w;
            p.canvas_h = c.canvas_h;
            p.canvas_fps = c.fps;
            p.canvas_color = c.canvas_color;
            for (int k = 1; k < c.video_tracks; ++k)
                p.tracks.insert(p.tracks.begin(), track(TrackKindVideo));
            p.clips = c.clips;
            MpvPlayer player(null_outputs());
            player.pause();
            PreviewBuilder builder(&p, &player);
            QSignalSpy known(&player, &MpvPlayer::duration_known);
            edit(p);
            QVERIFY2(loaded_again(known), c.name);
            QTest::qWait(300); // the single path's filters follow the load

            const QString out = file(QStringLiteral("equal-%1.mp4").arg(QLatin1String(c.name)));
            const ToolRun run = render_project(p, out, vesk::media::sources_without_audio(p));
            QVERIFY2(run.exit_code == 0, run.err.constData());
            const std::vector<QImage> rendered = render_frames(out, c.canvas_w, c.canvas_h);
            QVERIFY2(!rendered.empty(), c.name);
            if (c.zoom_keeps_shape) {
                Project still;
                small_canvas(still);
                still.canvas_w = c.canvas_w;
                still.canvas_h = c.canvas_h;
                still.clips = p.clips;
                for (ProjectClip& clip : still.clips)
                    clip.effects.ken_burns = false;
                const QString plain = out + QStringLiteral(".still.mp4");
                QVERIFY(render_project(still, plain).exit_code == 0);
                const double q =
                    psnr(rendered.front(), render_frames(plain, c.canvas_w, c.canvas_h).front());
                QVERIFY2(q > 30.0, qPrintable(QStringLiteral("%1: the zoom's first frame at %2 dB "
                                                             "from the clip without it")
                                                  .arg(QLatin1String(c.name))
                                                  .arg(q)));
            }

            for (double at : c.frames) {
                const double t = at / c.fps;
                const int n = static_cast<int>(std::floor(at));
                const ProjectClip& clip = p.clips.front();
                // The single-file preview runs on the clip's source time.
                const double offset = player.graph_loaded() ? 0.0 : clip.t_in - clip.timeline_start;
                player.seek(t + offset, true);
                const QString where =
                    QStringLiteral("%1, frame %2").arg(QLatin1String(c.name)).arg(at);
                ++asked;
                // The position is the start of the frame shown. At the very end libmpv may
                // report the end of the stream (its last audio) rather than the last
                // frame's own time; the picture decides.
                if (!wait_for_position(player, n / c.fps + offset, 0.05)) {
                    failures << where + QStringLiteral(": at %1").arg(player.time_pos());
                    continue;
                }
                QString failure;
                if (shows_render_frame(
                        player, rendered, n,
                        QStringLiteral("equal-%1-%2").arg(QLatin1String(c.name)).arg(at), failure))
                    ++shown;
                else
                    failures << where + QStringLiteral(": ") + failure;
            }
        }
        qInfo("%d of %d preview frames show the render's frame at their time", shown, asked);
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
    }

    // Colours given as RGB (the canvas around a clip, a text, its box) show in the
    // preview as the render writes them: on an HD canvas, whose untagged frames a player
    // reads as BT.709, and below HD, read as BT.601.
    void canvas_and_text_colours_show_as_rendered_data()
    {
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::newRow("HD canvas") << 1280 << 720;
        QTest::newRow("SD canvas") << 640 << 360;
    }

    void canvas_and_text_colours_show_as_rendered()
    {
        QFETCH(int, w);
        QFETCH(int, h);
        const QString src = file(QStringLiteral("bars-%1x%2.mp4").arg(w).arg(h));
        QVERIFY(make_bar_source(src, w, h));
        const Rgb canvas{200, 40, 120}, text_color{40, 200, 90}, box_color{230, 180, 20};
        Project p;
        small_canvas(p);
        p.canvas_w = w;
        p.canvas_h = h;
        p.canvas_color = "#C82878";
        ProjectClip c = media_clip(src, 0.0, 1.5, 0.0);
        c.src_w = w;
        c.src_h = h;
        c.transform.scale_x = c.transform.scale_y = 0.25;
        p.clips = {c};
        // A full block in the text colour, and a left and a right half block over a box:
        // the box shows between the two halves.
        const auto text = [&](const char* utf8, int x, const Rgb* box) {
            ProjectClip t;
            t.kind = ClipKindText;
            t.t_out = 1.5;
            t.text_overlay.text = utf8;
            t.text_overlay.font_family = "DejaVu Sans";
            t.text_overlay.font_size = 160 * h / 720;
            t.text_overlay.color_hex = hex_color(text_color).toStdString();
            if (box) {
                t.text_overlay.box_color = hex_color(*box).toStdString();
                t.text_overlay.box_alpha = 255;
            }
            t.transform.pos_x = x * w / 1280;
            t.transform.pos_y = -180 * h / 720;
            return t;
        };
        p.clips.push_back(text("\u2588", -400, nullptr));
        p.clips.push_back(text("\u258C\u2590", 400, &box_color));

        MpvPlayer player(null_outputs());
        player.pause();
        PreviewBuilder builder(&p, &player);
        QSignalSpy known(&player, &MpvPlayer::duration_known);
        edit(p);
        QVERIFY(loaded_again(known));
        QVERIFY(player.graph_loaded());
        player.seek(1.0, true);
        QVERIFY(wait_for_position(player, 1.0, 0.02));

        struct Probe
        {
            const char* what;
            int x, y; // on a 1280 x 720 canvas
            Rgb want;
        };
        const Probe probes[] = {{"canvas around the clip", 40, 680, canvas},
                                {"the clip's first bar", 520, 360, kBarColors[0]},
                                {"text", 240, 180, text_color},
                                {"text box", 1040, 180, box_color}};
        // The picture follows the seek within a few frames' time.
        QString failure;
        QElapsedTimer clock;
        clock.start();
        do {
            const QImage shown = player.current_frame().convertToFormat(QImage::Format_RGB32);
            failure.clear();
            if (shown.size() != QSize(w, h))
                failure = QStringLiteral("a %1x%2 preview").arg(shown.width()).arg(shown.height());
            for (const Probe& probe : probes) {
                if (!failure.isEmpty())
                    break;
                const QColor got = shown.pixelColor(probe.x * w / 1280, probe.y * h / 720);
                if (!Rgb{got.red(), got.green(), got.blue()}.near(probe.want.r, probe.want.g,
                                                                  probe.want.b, 5))
                    failure = QStringLiteral("%1: %2,%3,%4 for %5")
                                  .arg(QLatin1String(probe.what))
                                  .arg(got.red())
                                  .arg(got.green())
                                  .arg(got.blue())
                                  .arg(hex_color(probe.want));
            }
            if (failure.isEmpty())
                break;
            QTest::qWait(20);
        } while (clock.elapsed() < 30000);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    // A clip whose keyed scale changes its size from key to key, turned and moved:
    // its single-clip chain, played over its source file, shows the frames the render
    // writes, for a growing and a shrinking picture, a fixed and a keyed angle.
    void single_clip_chain_equals_the_render_frame()
    {
        const QString odd = file(QStringLiteral("ramp_odd.mp4"));
        QVERIFY(make_ramp_clip(odd, 'b', 3.0, true, 322, 242));
        struct Case
        {
            const char* name;
            QString source;
            KeyframeMap scale;
            double angle;
            KeyframeMap angles;
            double x, y;
        };
        const std::vector<Case> cases = {
            {"shrinking at a fixed angle",
             ramp_a,
             {{0.0, 1.0}, {1.0, 0.7}, {2.0, 0.4}},
             30.0,
             {},
             25,
             -10},
            {"growing past the canvas at a keyed angle",
             ramp_a,
             {{0.0, 0.5}, {1.0, 0.9}, {2.0, 1.3}},
             0.0,
             {{0.0, 0.0}, {1.0, 40.0}, {2.0, 90.0}},
             0,
             0},
            {"odd-sized source far off centre", odd, {{0.0, 0.3}, {1.0, 0.6}}, -40.0, {}, -70, 45},
        };
        for (const Case& c : cases) {
            Project p;
            small_canvas(p);
            ProjectClip clip = media_clip(c.source, 0, 3, 0);
            const ProbedInfo info = vesk::media::probe_clip(to_path(c.source));
            clip.src_w = info.width;
            clip.src_h = info.height;
            clip.transform.scale_x_keyframes = c.scale;
            clip.transform.scale_y_keyframes = c.scale;
            clip.transform.rotation_deg = c.angle;
            clip.transform.rotation_keyframes = c.angles;
            clip.transform.pos_x = c.x;
            clip.transform.pos_y = c.y;
            p.clips = {clip};

            MpvPlayer player(null_outputs());
            player.pause();
            QSignalSpy known(&player, &MpvPlayer::duration_known);
            player.set_video_filter(build_clip_chains(p, 0).video);
            QVERIFY(player.load_file(to_path(c.source)));
            QVERIFY2(loaded_again(known), c.name);

            const QString out = file(QStringLiteral("chain-%1.mp4").arg(QLatin1String(c.name)));
            const ToolRun run = render_project(p, out);
            QVERIFY2(run.exit_code == 0, run.err.constData());
            const std::vector<QImage> rendered = render_frames(out, kW, kH);
            QVERIFY2(!rendered.empty(), c.name);

            for (int n : {3, 40, 80}) {
                const double t = n / 30.0;
                player.seek(t, true);
                const QString where =
                    QStringLiteral("%1, frame %2").arg(QLatin1String(c.name)).arg(n);
                QVERIFY2(wait_for_position(player, t),
                         qPrintable(where + QStringLiteral(": at %1").arg(player.time_pos())));
                QString failure;
                QVERIFY2(shows_render_frame(
                             player, rendered, n,
                             QStringLiteral("chain-%1-%2").arg(QLatin1String(c.name)).arg(n),
                             failure),
                         qPrintable(where + QStringLiteral(": ") + failure));
            }
        }
    }

    void each_project_takes_its_path()
    {
        struct Case
        {
            const char* name;
            std::function<void(Project&)> make;
            bool rebuilt;
            bool graph;
            double at;
            Colour shows;
        };
        const QString r = red, g = green, b = blue;
        const std::vector<Case> cases = {
            {"one plain clip", [r](Project& p) { p.clips = {media_clip(r, 0, 3, 0)}; }, true, false,
             1.0, Colour::Red},
            {"text",
             [r](Project& p) {
                 p.clips = {media_clip(r, 0, 3, 0), text_clip("Hi", 0, 2)};
             },
             true, true, 1.0, Colour::Red},
            {"two sources",
             [r, b](Project& p) {
                 p.clips = {media_clip(r, 0, 1, 0), media_clip(b, 0, 1, 1)};
             },
             true, true, 1.5, Colour::Blue},
            {"one source twice",
             [g](Project& p) {
                 p.clips = {media_clip(g, 0, 1, 0), media_clip(g, 1, 2, 1)};
             },
             true, true, 1.5, Colour::Green},
            {"keyed scale with an offset",
             [b](Project& p) {
                 ProjectClip c = media_clip(b, 0, 3, 0);
                 c.transform.scale_x_keyframes = {{0.0, 1.0}, {1.0, 0.5}};
                 c.transform.pos_x = -20;
                 p.clips = {c};
             },
             true, true, 0.5, Colour::Blue},
            {"ken burns",
             [g](Project& p) {
                 ProjectClip c = media_clip(g, 0, 3, 0);
                 c.effects.ken_burns = true;
                 p.clips = {c};
             },
             true, true, 1.0, Colour::Green},
            {"empty project", [](Project& p) { p.clips.clear(); }, false, false, -1, Colour::Other},
        };
        for (const Case& c : cases) {
            Project p;
            small_canvas(p);
            c.make(p);
            MpvPlayer player(null_outputs());
            player.pause();
            PreviewBuilder builder(&p, &player);
            Rebuilds rebuilds;
            rebuilds.watch(builder);
            QSignalSpy known(&player, &MpvPlayer::duration_known);
            edit(p);
            if (!c.rebuilt) {
                QTest::qWait(800);
                QVERIFY2(rebuilds.count == 0, c.name);
                QVERIFY2(builder.last_primary().empty(), c.name);
                QCOMPARE(player.time_pos(), -1.0);
                continue;
            }
            QTRY_VERIFY2_WITH_TIMEOUT(rebuilds.count == 1, c.name, 30000);
            QTRY_VERIFY2_WITH_TIMEOUT(known.count() == 1, c.name, 30000);
            QVERIFY2(player.graph_loaded() == c.graph, c.name);
            QCOMPARE(builder.last_primary(), p.clips.front().source);
            player.seek(c.at, true);
            QVERIFY2(wait_for_position(player, c.at), c.name);
            QTRY_VERIFY2_WITH_TIMEOUT(corner_colour(player) == c.shows, c.name, 30000);

            // A second edit: the single path sets only filters, the graph path reloads.
            edit(p);
            QTRY_VERIFY2_WITH_TIMEOUT(rebuilds.count == 2, c.name, 30000);
            if (c.graph) {
                QTRY_VERIFY2_WITH_TIMEOUT(known.count() == 2, c.name, 30000);
            } else {
                QTest::qWait(500);
                QVERIFY2(known.count() == 1, c.name);
            }
        }
    }

    // A project of a thousand clips plays through windows of its timeline: only the
    // files around the playhead are open, so the process keeps a bounded number of
    // threads, and every time shows its clip's source frame, after seeks far apart and
    // while playback runs across a window's edge.
    void thousand_clip_project_plays_in_bounded_windows()
    {
        Project p;
        small_canvas(p);
        for (int i = 0; i < 1000; ++i) {
            const double t_in = (i * 7 % 34) / 10.0; // 0 to 3.3 s
            p.clips.push_back(media_clip(i % 2 ? ramp_b : ramp_a, t_in, t_in + 0.5, i * 0.5));
        }
        MpvPlayer player(null_outputs());
        player.pause();
        PreviewBuilder builder(&p, &player);
        QSignalSpy known(&player, &MpvPlayer::duration_known);
        edit(p);
        QVERIFY(known.wait(60000));
        QCOMPARE(player.duration(), 500.0);
        int most_threads = 0;
        const auto count_threads = [&most_threads] {
            QFile status(QStringLiteral("/proc/self/status"));
            if (status.open(QIODevice::ReadOnly))
                for (const QByteArray& line : status.readAll().split('\n'))
                    if (line.startsWith("Threads:"))
                        most_threads = std::max(most_threads, line.mid(8).trimmed().toInt());
        };
        const auto clip_at = [&p](double t, char& channel, double& source) {
            const int k = std::min(999, static_cast<int>(std::floor(t * 2.0 + 1e-6)));
            channel = k % 2 ? 'b' : 'r';
            source = p.clips[static_cast<std::size_t>(k)].t_in +
                     (t - p.clips[static_cast<std::size_t>(k)].timeline_start);
        };
        for (const double t : {0.2, 401.3, 250.1, 499.9}) {
            char channel = 0;
            double source = 0.0;
            clip_at(t, channel, source);
            QString shown;
            QVERIFY2(shows_ramp(player, t, channel, source, shown),
                     qPrintable(QStringLiteral("at %1: %2").arg(t).arg(shown)));
            count_threads();
        }

        // Playing on across the end of the window a seek loaded.
        const double edge = preview_window_at(p, 123.0, kSeekWindowInputs).to;
        QVERIFY(edge > 123.0 && edge < 500.0);
        player.seek(123.0, true);
        QVERIFY(wait_for_position(player, 123.0));
        QTRY_VERIFY_WITH_TIMEOUT(!player.moving(), 30000);
        player.play();
        // The window after the edge is prepared while the one before plays: playback
        // never stands still for a load there.
        bool loaded_at_edge = false;
        QElapsedTimer guard;
        guard.start();
        while (player.time_pos() <= edge + 0.4 && guard.elapsed() < 30000) {
            QTest::qWait(2);
            loaded_at_edge = loaded_at_edge || player.moving();
        }
        QVERIFY(player.time_pos() > edge + 0.4);
        QVERIFY2(!loaded_at_edge, "playback loaded the next window at the edge");
        count_threads();
        player.pause();
        QTest::qWait(300);
        // Where playback stopped, on the frame grid, in the next window.
        const double t = std::round(player.time_pos() * 30.0) / 30.0;
        char channel = 0;
        double source = 0.0;
        clip_at(t, channel, source);
        QString shown;
        QVERIFY2(shows_ramp(player, t, channel, source, shown),
                 qPrintable(
                     QStringLiteral("at %1 after the edge at %2: %3").arg(t).arg(edge).arg(shown)));
#ifdef Q_OS_LINUX
        // Every clip's file opened at once took some ten threads each.
        QVERIFY2(most_threads > 0 && most_threads < 400, qPrintable(QString::number(most_threads)));
#endif
    }

    void single_graph_single_leaves_no_stale_graph_and_empty_stops()
    {
        Project p;
        small_canvas(p);
        MpvPlayer player(null_outputs());
        player.pause();
        PreviewBuilder builder(&p, &player);
        QSignalSpy known(&player, &MpvPlayer::duration_known);

        p.clips = {media_clip(red, 0, 3, 0)};
        edit(p);
        QVERIFY(loaded_again(known));
        QVERIFY(!player.graph_loaded());

        p.clips = {media_clip(red, 0, 1, 0), media_clip(blue, 0, 1, 1)};
        edit(p);
        QVERIFY(loaded_again(known));
        QVERIFY(player.graph_loaded());
        QCOMPARE(player.duration(), 2.0);
        player.seek(1.5, true);
        QVERIFY(wait_for_position(player, 1.5));
        QTRY_COMPARE_WITH_TIMEOUT(corner_colour(player), Colour::Blue, 30000);

        p.clips = {media_clip(red, 0, 3, 0)};
        edit(p);
        QVERIFY(loaded_again(known));
        QVERIFY(!player.graph_loaded());
        QVERIFY(wait_for_position(player, 1.5)); // the position is kept
        QTRY_COMPARE_WITH_TIMEOUT(corner_colour(player), Colour::Red, 30000);
        QVERIFY(qAbs(player.duration() - 3.0) < 0.05);

        // Nothing left to show: the player stops.
        p.clips.clear();
        edit(p);
        QTRY_VERIFY_WITH_TIMEOUT(builder.last_primary().empty(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(player.time_pos(), -1.0, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(player.current_frame().isNull(), 30000);

        // After a stopped graph, a plain clip plays on its own.
        p.clips = {media_clip(red, 0, 1, 0), media_clip(blue, 0, 1, 1)};
        edit(p);
        QVERIFY(loaded_again(known));
        p.clips.clear();
        edit(p);
        QTRY_VERIFY_WITH_TIMEOUT(builder.last_primary().empty(), 30000);
        p.clips = {media_clip(white, 0, 3, 0)};
        edit(p);
        QVERIFY(loaded_again(known));
        QVERIFY(!player.graph_loaded());
        player.seek(1.5, true);
        QVERIFY(wait_for_position(player, 1.5));
        QTRY_COMPARE_WITH_TIMEOUT(corner_colour(player), Colour::White, 30000);
    }

    void switching_between_file_and_graph_keeps_the_frame()
    {
        // Ramp A from source 1 s on, at 0 on the timeline. Playing to its source's end it
        // plays as its file, on source time; with its out point at 3.5 s it takes the
        // project graph, on timeline time. Each round seeks to a random frame, then
        // (seeded) at once or once it shows, moves the out point so that the preview
        // changes path: the frame shown stays the same source frame.
        Project p;
        small_canvas(p);
        p.clips = {media_clip(ramp_a, 1.0, 4.0, 0)};
        p.clips[0].src_w = kW;
        p.clips[0].src_h = kH;
        MpvPlayer player(null_outputs());
        player.pause();
        PreviewBuilder builder(&p, &player);
        edit(p);
        QTRY_VERIFY_WITH_TIMEOUT(!builder.last_primary().empty() && player.duration() > 0.0, 30000);
        QVERIFY(!player.graph_loaded());
        std::mt19937 rng(2311);
        for (int round = 0; round < 10; ++round) {
            const bool graph_before = player.graph_loaded();
            const int frame = 36 + static_cast<int>(rng() % 60); // source 1.2 s to 3.17 s
            const double source = frame / 30.0;
            const bool at_once = rng() % 2 == 0;
            const QString where = QStringLiteral("round %1 (%2 to %3, %4): source frame %5")
                                      .arg(round)
                                      .arg(graph_before ? "graph" : "file")
                                      .arg(graph_before ? "file" : "graph")
                                      .arg(at_once ? "at once" : "after the seek")
                                      .arg(frame);
            const double before = graph_before ? source - 1.0 : source;
            player.seek(before, true);
            if (!at_once) {
                QString shown;
                QVERIFY2(wait_for_position(player, before) &&
                             shows_ramp_now(player, 'r', source, shown),
                         qPrintable(where + QStringLiteral(": shows ") + shown));
            }
            p.clips[0].t_out = graph_before ? 4.0 : 3.5;
            edit(p);
            QTRY_VERIFY_WITH_TIMEOUT(player.graph_loaded() != graph_before, 30000);
            const double after = graph_before ? source : source - 1.0;
            QString shown;
            QVERIFY2(
                wait_for_position(player, after),
                qPrintable(where +
                           QStringLiteral(": at %1, not %2").arg(player.time_pos()).arg(after)));
            QVERIFY2(shows_ramp_now(player, 'r', source, shown),
                     qPrintable(where + QStringLiteral(": shows ") + shown));
        }
    }

    void single_clip_keys_fire_at_clip_time()
    {
        // A brightness key at 1.0 s of a clip that starts at source 1.0 shows from
        // source 2.0 on; the player runs on source time.
        Project p;
        small_canvas(p);
        ProjectClip c = media_clip(red, 1.0, 3.0, 0.0);
        c.effects.brightness_keyframes = {{0.0, 0.0}, {1.0, 0.6}};
        p.clips = {c};
        MpvPlayer player(null_outputs());
        player.pause();
        PreviewBuilder builder(&p, &player);
        QSignalSpy known(&player, &MpvPlayer::duration_known);
        edit(p);
        QVERIFY(loaded_again(known));
        QVERIFY(!player.graph_loaded());
        QTest::qWait(300); // the filters are set after the load
        for (const auto& [at, bright] : {std::pair{0.5, false}, {1.5, false}, {2.5, true}}) {
            player.seek(at, true);
            QVERIFY(wait_for_position(player, at));
            QTRY_VERIFY2_WITH_TIMEOUT(
                shown_centre(player).isValid() && (shown_centre(player).green() > 100) == bright,
                qPrintable(QStringLiteral("%1: %2").arg(at).arg(shown_centre(player).name())),
                30000);
        }
    }

    void audio_of_silent_and_multi_track_sources()
    {
        // A primary without audio with a further file; a primary with two audio
        // tracks followed by another file: both graphs load and play.
        const std::vector<std::pair<QString, QString>> pairs = {{green_silent, blue},
                                                                {two_audio, blue}};
        for (const auto& [first, second] : pairs) {
            Project p;
            small_canvas(p);
            p.clips = {media_clip(first, 0, 1, 0), media_clip(second, 0, 1, 1)};
            MpvPlayer player(null_outputs());
            player.pause();
            PreviewBuilder builder(&p, &player);
            Rebuilds rebuilds;
            rebuilds.watch(builder);
            QSignalSpy known(&player, &MpvPlayer::duration_known);
            edit(p);
            QVERIFY(loaded_again(known));
            QCOMPARE(player.duration(), 2.0);
            player.play();
            VESK_WAIT_FOR_PROGRESS(player.time_pos() > 1.3, position_of(player));
            QTRY_COMPARE_WITH_TIMEOUT(corner_colour(player), Colour::Blue, 30000);
            if (first == two_audio) {
                // The next file's audio is the third audio track of the graph.
                const QString relabelled = relabel_for_mpv(
                    rebuilds.graph, std::vector<vesk::media::StreamCounts>{{1, 2}, {1, 1}});
                QVERIFY(relabelled.contains(QStringLiteral("[aid3]")));
                QVERIFY(!relabelled.contains(QStringLiteral("[aid2]")));
            }
        }
    }

    void hostile_names_preview_their_own_content()
    {
        const QString folder = file(QStringLiteral("hostile"));
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/edl:")));
        ScopedCurrentDir cwd(folder);
        QVERIFY(cwd.ok());
        const QString quoted = folder + QStringLiteral("/it's 5:30, [ok]; 100% \\ done é.mp4");
        const QString dash = folder + QStringLiteral("/-x,y.mp4");
        QVERIFY(QFile::copy(red, quoted));
        QVERIFY(QFile::copy(blue, dash));
        QVERIFY(QFile::copy(green, folder + QStringLiteral("/edl:/x.mp4")));
        // A LUT that turns everything white.
        const QString lut = folder + QStringLiteral("/l'ut \"é\".cube");
        QByteArray cube = "LUT_3D_SIZE 2\n";
        for (int i = 0; i < 8; ++i)
            cube += "1.0 1.0 1.0\n";
        QVERIFY(write_all(lut, cube));

        struct Case
        {
            const char* name;
            std::vector<ProjectClip> clips;
            double at;
            Colour shows;
        };
        ProjectClip with_lut = media_clip(red, 0, 3, 0);
        with_lut.effects.lut_path = to_path(lut);
        ProjectClip relative = media_clip(QString(), 0, 3, 0);
        relative.source = fs::path("edl:/x.mp4");
        const std::vector<Case> cases = {
            {"quote, colon, comma, brackets", {media_clip(quoted, 0, 3, 0)}, 1.0, Colour::Red},
            {"leading dash", {media_clip(dash, 0, 3, 0)}, 1.0, Colour::Blue},
            {"relative edl:", {relative}, 1.0, Colour::Green},
            {"lut path", {with_lut}, 1.0, Colour::White},
            {"two hostile files",
             {media_clip(quoted, 0, 1, 0), media_clip(dash, 0, 1, 1)},
             1.5,
             Colour::Blue},
            {"text of labels",
             {media_clip(dash, 0, 2, 0), text_clip("[0:v:0] [1:a:0]", 0, 2)},
             1.0,
             Colour::Blue},
        };
        for (const Case& c : cases) {
            Project p;
            small_canvas(p);
            p.clips = c.clips;
            MpvPlayer player(null_outputs());
            player.pause();
            PreviewBuilder builder(&p, &player);
            Rebuilds rebuilds;
            rebuilds.watch(builder);
            QSignalSpy known(&player, &MpvPlayer::duration_known);
            edit(p);
            QVERIFY2(loaded_again(known), c.name);
            player.seek(c.at, true);
            QVERIFY2(wait_for_position(player, c.at), c.name);
            QTRY_VERIFY2_WITH_TIMEOUT(corner_colour(player) == c.shows, c.name, 30000);
            if (QByteArray(c.name) == "text of labels") {
                QVERIFY(relabel_for_mpv(rebuilds.graph)
                            .contains(QStringLiteral("text='[0\\:v\\:0] [1\\:a\\:0]'")));
            }
        }
    }

    void debounce_and_generation_with_the_global_pool_busy()
    {
        // Tasks of others fill the global pool for the whole test.
        std::atomic<bool> release{false};
        QThreadPool* pool = QThreadPool::globalInstance();
        for (int i = 0; i < pool->maxThreadCount() * 2; ++i)
            pool->start([&release] {
                while (!release)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            });

        Project p;
        small_canvas(p);
        p.clips = {media_clip(red, 0, 3, 0)};
        MpvPlayer player(null_outputs());
        PreviewBuilder builder(&p, &player);
        Rebuilds rebuilds;
        rebuilds.watch(builder);
        QCOMPARE(builder.debounce().interval(), 250);

        // Ten changes 50 ms apart: one build, 250 ms after the last. A gap as long as the
        // interval (a machine that stalled this thread) rightly lets a build through;
        // the changes are counted as quick ones only when none was.
        QElapsedTimer since_last;
        qint64 longest_gap = 0;
        for (int i = 0; i < 10; ++i) {
            if (i > 0)
                longest_gap = std::max(longest_gap, since_last.elapsed());
            edit(p);
            since_last.start();
            QTest::qWait(50);
        }
        const int built_between = rebuilds.count;
        if (longest_gap < 235)
            QCOMPARE(built_between, 0);
        else
            qWarning("a gap of %lld ms between two changes", static_cast<long long>(longest_gap));
        QTRY_COMPARE_WITH_TIMEOUT(rebuilds.count, built_between + 1, 30000);
        const qint64 delay = since_last.elapsed() - rebuilds.last.elapsed();
        // Not before the interval (a coarse timer may fire 5 % early); the upper limit
        // only catches a build left waiting for the busy pool.
        QVERIFY2(delay >= 235 && delay < 10000, qPrintable(QString::number(delay)));
        QCOMPARE(builder.generation(), 10);
        QTest::qWait(400);
        QCOMPARE(rebuilds.count, built_between + 1);

        // A change after the timeout, before the apply step: that apply does nothing;
        // the next timeout builds and applies.
        bool once = true;
        connect(&builder.debounce(), &QTimer::timeout, this, [&] {
            if (once) {
                once = false;
                builder.mark_dirty();
            }
        });
        edit(p);
        QTRY_COMPARE_WITH_TIMEOUT(rebuilds.count, built_between + 2, 30000);
        QTest::qWait(600);
        QCOMPARE(rebuilds.count, built_between + 2);

        // A null player still hears about rebuilds.
        PreviewBuilder headless(&p, nullptr);
        Rebuilds headless_rebuilds;
        headless_rebuilds.watch(headless);
        edit(p);
        QTRY_COMPARE_WITH_TIMEOUT(headless_rebuilds.count, 1, 30000);
        QCOMPARE(headless_rebuilds.primary, p.clips.front().source);

        release = true;
        pool->waitForDone();
    }

    // ffprobe starved by a busy machine outlives the stream probe's limit once: the probe
    // runs again with more time, so the phone recording shows upright, never on its side
    // as a graph built without its rotation would show it.
    void a_stream_probe_out_of_time_is_run_again()
    {
        const QString phone = file(QStringLiteral("slow phone.mp4"));
        QVERIFY(make_rotated_clip(phone, 90, 2.0, 162, 122));
        SlowOnceFfprobe slow(file(QStringLiteral("slow once")), QStringLiteral("codec_type"));
        QVERIFY(slow.ok());
        Project p;
        small_canvas(p);
        ProjectClip clip = media_clip(phone, 0, 2, 0);
        clip.src_w = 122;
        clip.src_h = 162;
        p.clips = {clip};
        MpvPlayer player(null_outputs());
        player.pause();
        PreviewBuilder builder(&p, &player);
        QSignalSpy known(&player, &MpvPlayer::duration_known);
        edit(p);
        // The probe's first run is killed at its limit, the second is given more time.
        QVERIFY(loaded_again(known));
        QCOMPARE(slow.hung(), 1);
        QImage frame;
        QTRY_VERIFY2_WITH_TIMEOUT(phone_orientation(frame = player.current_frame(), frame.rect()) >
                                      0,
                                  qPrintable(QStringLiteral("%1x%2 picture, orientation %3")
                                                 .arg(frame.width())
                                                 .arg(frame.height())
                                                 .arg(phone_orientation(frame, frame.rect()))),
                                  30000);
    }

    // A source ffprobe cannot read (here the stream question fails for it alone) is
    // named with the preview that goes without its rotation; once it is read again the
    // list empties and the preview is the render's frame, turned upright.
    void a_source_that_cannot_be_probed_is_named()
    {
        const QString phone = file(QStringLiteral("unread phone.mp4"));
        QVERIFY(make_rotated_clip(phone, 90, 1.0, 96, 64));
        Project p;
        small_canvas(p);
        ProjectClip c = media_clip(phone, 0, 1, 0);
        c.src_w = 64;
        c.src_h = 96;
        p.clips = {c, media_clip(ramp_a, 0, 1, 1)};
        const QString out = file(QStringLiteral("unread.mp4"));
        const ToolRun run = render_project(p, out);
        QVERIFY2(run.exit_code == 0, run.err.constData());
        const std::vector<QImage> rendered = render_frames(out, kW, kH);

        MpvPlayer player(null_outputs());
        player.pause();
        PreviewBuilder builder(&p, &player);
        QSignalSpy unread(&builder, &PreviewBuilder::sources_unread);
        QSignalSpy known(&player, &MpvPlayer::duration_known);
        {
            const QString bin = file(QStringLiteral("failing-probe"));
            write_script(bin, QStringLiteral("ffprobe"),
                         "case \"$*\" in *unread*) exit 1;; esac\nexec " +
                             vesk::media::find_ffprobe().toUtf8() + " \"$@\"\n");
            ScopedEnv path("PATH", bin.toUtf8() + ':' + qgetenv("PATH"));
            edit(p);
            QVERIFY(unread.wait(30000));
        }
        QCOMPARE(unread.last().at(0).toStringList(), QStringList{phone});
        QVERIFY(known.wait(30000)); // the rest of the project is still shown

        edit(p);
        QTRY_VERIFY_WITH_TIMEOUT(unread.count() == 2, 30000);
        QCOMPARE(unread.last().at(0).toStringList(), QStringList());
        QTRY_VERIFY_WITH_TIMEOUT(known.count() == 2, 30000);
        player.seek(0.5, true);
        QVERIFY(wait_for_position(player, 0.5));
        QString failure;
        QVERIFY2(shows_render_frame(player, rendered, 15, QStringLiteral("unread-15"), failure),
                 qPrintable(failure));
        QCOMPARE(unread.count(), 2);
    }

    // The first change sets the stream probe going while the wait runs, rather than
    // after it, but after the first picture of a clip libmpv can open on its own; the
    // build at the end of the wait takes that probe's result instead of asking ffprobe
    // again.
    void probes_run_during_the_wait_and_once()
    {
        const QString bin = file(QStringLiteral("held-probe"));
        const QString calls = file(QStringLiteral("held-probe/calls"));
        const QString release = file(QStringLiteral("held-probe/release"));
        write_script(bin, QStringLiteral("ffprobe"),
                     "case \"$*\" in *codec_type*) echo call >> '" + calls.toUtf8() +
                         "';; esac\nwhile [ ! -e '" + release.toUtf8() +
                         "' ]; do /bin/sleep 0.05; done\nexec " +
                         vesk::media::find_ffprobe().toUtf8() + " \"$@\"\n");
        ScopedEnv path("PATH", bin.toUtf8() + ':' + qgetenv("PATH"));
        Project p;
        small_canvas(p);
        p.clips = {media_clip(red, 0, 3, 0)};
        MpvPlayer player(null_outputs());
        // Ahead of the builder's own, so it is told first.
        int calls_at_first_picture = -1;
        connect(&player, &MpvPlayer::load_shown, this, [&] {
            if (calls_at_first_picture < 0)
                calls_at_first_picture = int(read_all(calls).count("call"));
        });
        PreviewBuilder builder(&p, &player);
        builder.debounce().setInterval(5000);
        bool waited_out = false;
        connect(&builder.debounce(), &QTimer::timeout, this, [&] { waited_out = true; });
        Rebuilds rebuilds;
        rebuilds.watch(builder);
        edit(p);
        QTRY_VERIFY_WITH_TIMEOUT(read_all(calls).count("call") == 1, 30000);
        QVERIFY(!waited_out);
        // The clip's header told its turn: libmpv had the processor to itself for its
        // first picture, and the probes came after it.
        QCOMPARE(calls_at_first_picture, 0);
        QVERIFY(write_all(release, "go"));
        QTRY_COMPARE_WITH_TIMEOUT(rebuilds.count, 1, 30000);
        QCOMPARE(read_all(calls).count("call"), 1);
    }

    // A clip opened into an empty preview shows its first picture as soon as its stream
    // probe tells its turn, without the wait: the window's clip before its own probe (out
    // point 60 s past a short source's end, size unknown) and a phone source, upright
    // from its first picture. The build after the wait keeps the file it finds loaded.
    void opened_clip_shows_before_the_wait()
    {
        const QString phone = file(QStringLiteral("opened phone.mp4"));
        QVERIFY(make_rotated_clip(phone, 90, 1.0, 96, 64));
        // A transport stream has no header to tell a turn: its picture waits for the probe.
        const QString stream = file(QStringLiteral("opened red.ts"));
        QCOMPARE(run_tool(QStringLiteral("ffmpeg"),
                          {"-v", "error", "-y", "-i", red, "-c", "copy", stream}, 120000)
                     .exit_code,
                 0);
        struct Case
        {
            QString source;
            QSize shown;
            bool before_probe;
        };
        const std::vector<Case> cases = {{red, QSize(kW, kH), true},
                                         {phone, QSize(64, 96), true},
                                         {stream, QSize(kW, kH), false}};
        for (const Case& c : cases) {
            const QString bin = file(QStringLiteral("held-open-probe"));
            const QString release = file(QStringLiteral("held-open-probe/release"));
            QFile::remove(release);
            write_script(bin, QStringLiteral("ffprobe"),
                         "while [ ! -e '" + release.toUtf8() +
                             "' ]; do /bin/sleep 0.05; done\nexec " +
                             vesk::media::find_ffprobe().toUtf8() + " \"$@\"\n");
            ScopedEnv path("PATH", bin.toUtf8() + ':' + qgetenv("PATH"));
            Project p;
            small_canvas(p);
            p.clips = {media_clip(c.source, 0, 60, 0)};
            MpvPlayer player(null_outputs());
            player.pause();
            PreviewBuilder builder(&p, &player);
            builder.debounce().setInterval(5000);
            Rebuilds rebuilds;
            rebuilds.watch(builder);
            QSignalSpy known(&player, &MpvPlayer::duration_known);
            edit(p);
            if (c.before_probe) {
                // An MP4 file's header tells its turn: the picture comes while ffprobe
                // is still held, upright, never on its side.
                QTRY_VERIFY2_WITH_TIMEOUT(player.current_frame().size() == c.shown,
                                          qPrintable(c.source), 30000);
                QCOMPARE(builder.last_primary(), to_path(c.source));
            } else {
                // Not before the probe has told the source's turn.
                QTest::qWait(300);
                QVERIFY2(builder.last_primary().empty(), qPrintable(c.source));
            }
            QCOMPARE(rebuilds.count, 0);

            QVERIFY(write_all(release, "go"));
            QTRY_VERIFY2_WITH_TIMEOUT(player.current_frame().size() == c.shown,
                                      qPrintable(c.source), 30000);
            QVERIFY2(builder.debounce().isActive(), qPrintable(c.source));
            QCOMPARE(builder.last_primary(), to_path(c.source));
            QTRY_COMPARE_WITH_TIMEOUT(rebuilds.count, 1, 30000);
            QTest::qWait(300);
            QCOMPARE(known.count(), 1);
            QVERIFY(!player.graph_loaded());
            QCOMPARE(player.current_frame().size(), c.shown);
        }
    }

    void builder_destroyed_with_a_probe_pending_emits_nothing()
    {
        // An ffprobe that takes a while.
        const QString bin = file(QStringLiteral("slowbin"));
        write_script(bin, QStringLiteral("ffprobe"), "/bin/sleep 1\necho video\necho audio\n");
        ScopedEnv path("PATH", bin.toUtf8());
        Project p;
        small_canvas(p);
        // After a gap: a graph, which waits for the probe (a lone clip from the start
        // would go into the player at once).
        p.clips = {media_clip(red, 0, 3, 0.5)};
        MpvPlayer player(null_outputs());
        QSignalSpy known(&player, &MpvPlayer::duration_known);
        {
            PreviewBuilder builder(&p, &player);
            Rebuilds rebuilds;
            rebuilds.watch(builder);
            edit(p);
            QTest::qWait(400); // the probe is running
            QCOMPARE(rebuilds.count, 0);
        }
        QTest::qWait(1500);
        // Nothing reached the player after the builder went.
        QCOMPARE(known.count(), 0);
        QCOMPARE(player.time_pos(), -1.0);
    }
};

VESK_TEST_MAIN(TestPreviewBuilder)
#include "test_preview_builder.moc"
