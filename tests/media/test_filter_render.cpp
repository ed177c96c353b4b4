// The clip filter builders' text run through the real ffmpeg: each filter does what the
// clip asks for, keyed values reach their own clip, and user values cannot change the
// graph. Sources are lavfi generators; pixels are read back as raw RGB.
#include "media/graph/color_filters.h"
#include "media/graph/filter_text.h"
#include "media/graph/geometry_filters.h"
#include "media/graph/text_filter.h"
#include "model/paths.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <functional>

using namespace vesk::editor;
using vesk::test::run_tool;

namespace {

struct Rgb
{
    int r = 0, g = 0, b = 0;
};

// Raw rgb24 frames of one size.
struct Frames
{
    // w and h are set by the caller, not read from ffmpeg, so they must match the size the graph
    // outputs or count() and at() read the wrong bytes.
    int w = 0, h = 0;
    QByteArray data;
    QString error;
    // Counts whole frames only: 30 frames of 320x240 are 30 × 230400 bytes. A zero size gives 0,
    // and so does the empty data left after a failed render.
    int count() const { return w > 0 && h > 0 ? int(data.size() / (w * h * 3)) : 0; }
    Rgb at(int frame, int x, int y) const
    {
        // rgb24 packs three bytes per pixel with no row padding. For example, frame 1 at (2, 0) in
        // a 64x64 video starts at byte (4096 + 2) × 3 = 12294. The caller must keep frame, x and y
        // inside the data.
        const qsizetype i = (qsizetype(frame) * w * h + qsizetype(y) * w + x) * 3;
        // Read as unsigned so each channel is 0..255, not a negative char.
        const auto* p = reinterpret_cast<const unsigned char*>(data.constData()) + i;
        return Rgb{p[0], p[1], p[2]};
    }
    double mean(int frame) const
    {
        // The average of every channel byte of one frame (0..255), used as a coarse brightness
        // measure.
        const auto* p =
            reinterpret_cast<const unsigned char*>(data.constData()) + qsizetype(frame) * w * h * 3;
        double sum = 0;
        for (qsizetype i = 0; i < qsizetype(w) * h * 3; ++i)
            sum += p[i];
        return sum / (double(w) * h * 3);
    }
};

QStringList lavfi_inputs(const QStringList& sources)
{
    // -nostdin keeps ffmpeg off the terminal, and "-v error" limits stderr to errors, which render
    // then reports as the failure text.
    QStringList args{QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"),
                     QStringLiteral("-v"), QStringLiteral("error")};
    for (const QString& s : sources)
        args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i") << s;
    return args;
}

// Renders `graph` (its result labelled [out]) over lavfi sources as w x h rgb24 frames.
Frames render(const QStringList& sources, const QString& graph, int w, int h,
              const QString& workdir = QString())
{
    QStringList args = lavfi_inputs(sources);
    // "-map [out]" takes the graph's labelled result, and rawvideo to "-" writes the pixels to
    // standard output, which comes back in r.out.
    args << QStringLiteral("-filter_complex") << graph << QStringLiteral("-map")
         << QStringLiteral("[out]") << QStringLiteral("-f") << QStringLiteral("rawvideo")
         << QStringLiteral("-pix_fmt") << QStringLiteral("rgb24") << QStringLiteral("-");
    const vesk::test::ToolRun r = run_tool(QStringLiteral("ffmpeg"), args, 120000, workdir);
    Frames f;
    f.w = w;
    f.h = h;
    // On failure, data stays empty so count() is 0, and error is never empty, so tests can check
    // error.isEmpty() alone.
    if (r.exit_code != 0) {
        f.error = QString::fromUtf8(r.err);
        if (f.error.isEmpty())
            f.error = QStringLiteral("ffmpeg failed");
        return f;
    }
    f.data = r.out;
    return f;
}

// One-input chain: "[0:v]<chain>[out]".
Frames render_chain(const QString& source, const QString& chain, int w, int h)
{
    // format=rgb24 is appended before [out] so the output matches the layout Frames reads.
    return render({source}, QStringLiteral("[0:v]") + chain + QStringLiteral(",format=rgb24[out]"),
                  w, h);
}

bool near(const Rgb& c, int r, int g, int b, int tolerance = 40)
{
    // A tolerance of 40 per channel lets colours that went through pixel-format conversion and
    // scaling still match.
    return std::abs(c.r - r) <= tolerance && std::abs(c.g - g) <= tolerance &&
           std::abs(c.b - b) <= tolerance;
}

QString describe(const Rgb& c)
{
    return QStringLiteral("(%1,%2,%3)").arg(c.r).arg(c.g).arg(c.b);
}

#define VERIFY_RGB(pixel, r, g, b)                                                                 \
    QVERIFY2(near((pixel), (r), (g), (b)), qPrintable(describe(pixel)))

using ClipEdit = std::function<void(ProjectClip&)>;

// Every builder's text for a clip, in the order a clip chain uses them.
QString clip_chain(const ProjectClip& c, const QString& name, int w, int h, const QString& color)
{
    // The builders take the clip's length (t_out - t_in) and a 30 fps canvas.
    QStringList parts{ken_burns_filter(c.effects, c.t_out - c.t_in, 30.0, w, h),
                      eq_filter(c.effects, name),
                      color_filter_chain(c.effects, name),
                      lut3d_filter(c.effects),
                      transform_filter(c.transform),
                      position_filter(c.transform, w, h, true, color),
                      opacity_filter(c.effects, c.transform.opacity, name)};
    // Builders with nothing to do return an empty string, and dropping those keeps the join free
    // of empty links such as ",,".
    parts.removeAll(QString());
    return parts.join(QLatin1Char(','));
}

} // namespace

// Registering the std::function type lets each data row hold a lambda that edits a default clip.
Q_DECLARE_METATYPE(ClipEdit)

class TestFilterRender : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void builder_text_runs_in_ffmpeg_data()
    {
        QTest::addColumn<ClipEdit>("edit");
        // The rows exercise each builder alone, both fixed and keyed, and then all together.
        QTest::newRow("eq static") << ClipEdit([](ProjectClip& c) {
            c.effects.brightness = 0.1;
            c.effects.gamma_r = 1.5;
        });
        QTest::newRow("eq and colorbalance keyed") << ClipEdit([](ProjectClip& c) {
            c.effects.contrast_keyframes = {{0.2, 1.4}};
            c.effects.gamma_g_keyframes = {{0.4, 2.0}};
            c.effects.temperature_keyframes = {{0.3, 80.0}};
            c.effects.lift_b_keyframes = {{0.5, -40.0}};
        });
        QTest::newRow("colorbalance chain") << ClipEdit([](ProjectClip& c) {
            c.effects.gain_g = 1.3;
            c.effects.temperature = -50;
            c.effects.tint = 30;
        });
        QTest::newRow("ken burns") << ClipEdit([](ProjectClip& c) { c.effects.ken_burns = true; });
        QTest::newRow("scale and rotation") << ClipEdit([](ProjectClip& c) {
            c.transform.scale_x = 0.7;
            c.transform.rotation_deg = 30;
        });
        QTest::newRow("keyed rotation and position") << ClipEdit([](ProjectClip& c) {
            c.transform.rotation_keyframes = {{0.5, 90.0}};
            c.transform.pos_x_keyframes = {{0.3, -80.0}};
            c.transform.pos_y = 20;
        });
        QTest::newRow("opacity keyed") << ClipEdit([](ProjectClip& c) {
            c.effects.opacity_keyframes = {{0.0, 0.2}, {0.5, 0.9}};
        });
        QTest::newRow("everything") << ClipEdit([](ProjectClip& c) {
            c.effects.ken_burns = true;
            c.effects.saturation_keyframes = {{0.5, 0.0}};
            c.effects.tint_keyframes = {{0.5, 50.0}};
            c.transform.scale_y = 1.3;
            c.transform.rotation_deg = -10;
            c.transform.pos_x = 33.3;
            c.transform.opacity = 0.6;
        });
    }
    void builder_text_runs_in_ffmpeg()
    {
        QFETCH(ClipEdit, edit);
        ProjectClip clip;
        // A one-second clip from a 30 fps source must give exactly 30 frames. If ffmpeg rejects
        // any builder text, the chain is printed with the error.
        clip.t_out = 1.0;
        edit(clip);
        const QString chain =
            clip_chain(clip, QStringLiteral("c0"), 320, 240, QStringLiteral("black"));
        const Frames f =
            render_chain(QStringLiteral("testsrc2=s=320x240:r=30:d=1"), chain, 320, 240);
        QVERIFY2(f.error.isEmpty(), qPrintable(chain + QLatin1Char('\n') + f.error));
        QCOMPARE(f.count(), 30);
    }

    void keyed_colour_values_reach_their_own_clip()
    {
        // Two clips with eq and colorbalance keys each, side by side in one graph: each
        // clip's script must change its own filters only.
        ClipEffects a, b;
        // The keys are timed so that at each sampled frame exactly one clip has just changed. If
        // one clip's script reached the other clip's filters, that other side would move too.
        a.brightness_keyframes = {{0.5, 0.3}};
        a.lift_r_keyframes = {{0.5, 0.0}};
        b.brightness_keyframes = {{1.0, -0.3}};
        b.lift_r_keyframes = {{1.5, 100.0}};
        const QString graph = QStringLiteral("[0:v]") + eq_filter(a, QStringLiteral("c0")) +
                              QLatin1Char(',') + color_filter_chain(a, QStringLiteral("c0")) +
                              QStringLiteral("[a];[1:v]") + eq_filter(b, QStringLiteral("c1")) +
                              QLatin1Char(',') + color_filter_chain(b, QStringLiteral("c1")) +
                              QStringLiteral("[b];[a][b]hstack,format=rgb24[out]");
        const QString gray = QStringLiteral("color=c=gray:s=64x64:r=10:d=2");
        const Frames f = render({gray, gray}, graph, 128, 64);
        QVERIFY2(f.error.isEmpty(), qPrintable(f.error));
        QCOMPARE(f.count(), 20);
        // The sampled points are the centres of the left and right 64x64 halves. At 10 fps, frames
        // 2, 7, 12 and 17 fall at 0.2, 0.7, 1.2 and 1.7 s, one on each side of every key.
        const auto left = [&f](int frame) { return f.at(frame, 32, 32); };
        const auto right = [&f](int frame) { return f.at(frame, 96, 32); };
        QVERIFY(std::abs(left(2).g - right(2).g) <= 3);  // both untouched at first
        QVERIFY(left(7).g > left(2).g + 40);             // a brightened at 0.5 s
        QVERIFY(std::abs(right(7).g - right(2).g) <= 3); // b not yet
        QVERIFY(right(12).g < right(2).g - 40);          // b darkened at 1.0 s
        QVERIFY(left(12).g > left(2).g + 40);            // a keeps its own value
        QVERIFY(right(17).r > right(12).r + 40);         // b's red lift at 1.5 s
        QVERIFY(std::abs(left(17).r - left(12).r) <= 3); // a's lift stays 0
    }

    void ken_burns_zooms_without_changing_the_length_data()
    {
        QTest::addColumn<int>("source_fps");
        QTest::newRow("source at the canvas rate") << 30;
        QTest::newRow("source at twice the rate") << 60;
    }
    void ken_burns_zooms_without_changing_the_length()
    {
        QFETCH(int, source_fps);
        ClipEffects fx;
        fx.ken_burns = true;
        // A zoom to 1.5 grows the white area by 1.5 × 1.5 = 2.25, and the end check asks for at
        // least 1.8 of the start.
        fx.ken_burns_zoom_to = 1.5;
        // A white quarter in the top-left corner, where zoompan zooms in: it grows.
        const QString source = QStringLiteral("color=c=black:s=320x240:r=%1:d=2,"
                                              "drawbox=x=0:y=0:w=160:h=120:c=white:t=fill")
                                   .arg(source_fps);
        // The output must be 60 frames (2 s at the 30 fps canvas) even for the 60 fps source, so
        // the frame count follows the canvas rate, not the source's.
        const Frames f = render_chain(source, ken_burns_filter(fx, 2.0, 30.0, 320, 240), 320, 240);
        QVERIFY2(f.error.isEmpty(), qPrintable(f.error));
        QCOMPARE(f.count(), 60);
        QVERIFY(f.mean(59) > f.mean(0) * 1.8); // 1.5 x 1.5 the white area, minus rounding
        // Halfway through, the white share must lie strictly between the start and the end.
        QVERIFY(f.mean(30) > f.mean(0) * 1.2 && f.mean(30) < f.mean(59));
    }

    void position_places_the_clip_centre_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<ClipEdit>("edit");
        QTest::addColumn<int>("frame");
        QTest::addColumn<QPoint>("red_at");
        QTest::addColumn<QPoint>("fill_at");
        // The canvas is 320x240 with its centre at (160, 120), and blue is the fill. Offsets are
        // added to that centre in pixels: pos_x 100 and pos_y -50 put the red centre at (260, 70).
        const QString small = QStringLiteral("color=c=red:s=64x48:r=10:d=2");
        const QString huge = QStringLiteral("color=c=red:s=1000x800:r=10:d=2");
        QTest::newRow("static offset") << small << ClipEdit([](ProjectClip& c) {
            c.transform.pos_x = 100;
            c.transform.pos_y = -50;
        }) << 5 << QPoint(260, 70) << QPoint(160, 120);
        // At 10 fps, frame 5 is 0.5 s, before the key at 1.0 s, and frame 15 is 1.5 s, after it.
        QTest::newRow("keyed offset, before the key") << small << ClipEdit([](ProjectClip& c) {
            c.transform.pos_x_keyframes = {{1.0, 100.0}};
        }) << 5 << QPoint(160, 120) << QPoint(260, 120);
        QTest::newRow("keyed offset, after the key") << small << ClipEdit([](ProjectClip& c) {
            c.transform.pos_x_keyframes = {{1.0, 100.0}};
        }) << 15 << QPoint(260, 120) << QPoint(160, 120);
        // The centre sits at 160 + 600 = 760, so the 1000-wide clip's left edge is at 760 - 500 =
        // 260.
        QTest::newRow("clip larger than twice the canvas")
            << huge << ClipEdit([](ProjectClip& c) { c.transform.pos_x = 600; }) << 5
            << QPoint(300, 120) << QPoint(100, 120); // left edge at x 260
        // The clip becomes 512 wide, centred at 160 + 350 = 510, with its left edge at 510 - 256 =
        // 254. That puts x 300 inside the clip and x 5 on the fill.
        QTest::newRow("scaled beyond the canvas, far right")
            << small << ClipEdit([](ProjectClip& c) {
                   c.transform.scale_x = c.transform.scale_y = 8.0; // 512x384
                   c.transform.pos_x = 350;
               })
            << 5 << QPoint(300, 120) << QPoint(5, 120);
        // The clip lies wholly below the canvas, and a red point of -1 skips the red check.
        QTest::newRow("out of sight")
            << small << ClipEdit([](ProjectClip& c) { c.transform.pos_y = 5000; }) << 5
            << QPoint(-1, -1) << QPoint(160, 120);
        // By 1.5 s the clip is back at the centre, spanning x 128..192, so the corner (10, 10) is
        // still fill even after a huge earlier offset.
        QTest::newRow("keyed far off and back") << small << ClipEdit([](ProjectClip& c) {
            c.transform.pos_x_keyframes = {{0.0, -100000.0}, {1.0, 0.0}};
        }) << 15 << QPoint(160, 120) << QPoint(10, 10);
    }
    void position_places_the_clip_centre()
    {
        QFETCH(QString, source);
        QFETCH(ClipEdit, edit);
        QFETCH(int, frame);
        QFETCH(QPoint, red_at);
        QFETCH(QPoint, fill_at);
        ProjectClip clip;
        edit(clip);
        QStringList parts{transform_filter(clip.transform),
                          position_filter(clip.transform, 320, 240, true, QStringLiteral("blue"))};
        parts.removeAll(QString());
        const Frames f = render_chain(source, parts.join(QLatin1Char(',')), 320, 240);
        QVERIFY2(f.error.isEmpty(), qPrintable(f.error));
        QCOMPARE(f.count(), 20);
        if (red_at.x() >= 0)
            VERIFY_RGB(f.at(frame, red_at.x(), red_at.y()), 255, 0, 0);
        if (fill_at.x() >= 0)
            VERIFY_RGB(f.at(frame, fill_at.x(), fill_at.y()), 0, 0, 255);
    }

    void overlay_placement_follows_a_keyed_scale()
    {
        // A keyed scale changes the frame size from frame to frame; overlay takes that.
        ClipTransform tr;
        // At frame 5 (0.5 s) the clip is still 64x48, centred at (160 + 50, 120) = (210, 120),
        // with its right edge at 242. At frame 15 (1.5 s) it is 128x96, centred at (210, 80), with
        // its bottom edge at 128.
        tr.scale_x_keyframes = {{1.0, 2.0}};
        tr.scale_y_keyframes = {{1.0, 2.0}};
        tr.pos_x = 50;
        tr.pos_y_keyframes = {{1.0, -40.0}};
        const QString graph = QStringLiteral("[0:v]") + transform_filter(tr) +
                              QStringLiteral("[c];[1:v][c]") + position_overlay_filter(tr) +
                              QStringLiteral(",format=rgb24[out]");
        const Frames f = render({QStringLiteral("color=c=red:s=64x48:r=10:d=2"),
                                 QStringLiteral("color=c=blue:s=320x240:r=10:d=2")},
                                graph, 320, 240);
        QVERIFY2(f.error.isEmpty(), qPrintable(graph + QLatin1Char('\n') + f.error));
        QCOMPARE(f.count(), 20);
        VERIFY_RGB(f.at(5, 210, 120), 255, 0, 0);  // 64x48 centred at (210, 120)
        VERIFY_RGB(f.at(5, 250, 120), 0, 0, 255);  // right of its edge at 242
        VERIFY_RGB(f.at(15, 265, 80), 255, 0, 0);  // 128x96 centred at (210, 80)
        VERIFY_RGB(f.at(15, 210, 135), 0, 0, 255); // below its edge at 128
    }

    void rotation_and_opacity_leave_lower_layers_visible_data()
    {
        QTest::addColumn<ClipEdit>("edit");
        QTest::addColumn<int>("frame");
        QTest::addColumn<QPoint>("green_at"); // the lower layer shows here
        QTest::addColumn<QPoint>("red_at");   // the clip itself
        // The 160x120 clip is centred at (200, 200). Turned 45°, its bounding box reaches about
        // (80 + 60) × 0.707 ≈ 99 pixels from the centre. So (110, 110) lies inside that box but
        // outside the turned rectangle, and lime there shows the corners are transparent.
        QTest::newRow("static rotation")
            << ClipEdit([](ProjectClip& c) { c.transform.rotation_deg = 45; }) << 5
            << QPoint(200 - 90, 200 - 90) << QPoint(200, 200);
        QTest::newRow("keyed rotation") << ClipEdit([](ProjectClip& c) {
            c.transform.rotation_keyframes = {{0.5, 45.0}};
        }) << 10 << QPoint(200 - 90, 200 - 90)
                                        << QPoint(200, 200);
        // At 0.2 s, (105, 130) is just outside the unturned clip (x 120..280, y 140..260), and
        // (125, 145) is just inside it.
        QTest::newRow("keyed rotation, before the key") << ClipEdit([](ProjectClip& c) {
            c.transform.rotation_keyframes = {{0.5, 45.0}};
        }) << 2 << QPoint(200 - 95, 200 - 70) << QPoint(200 - 75, 200 - 55);
        // Frame 10 is 1.0 s, after opacity reaches zero, so the clip's centre shows the lower
        // layer, and the red check is skipped.
        QTest::newRow("opacity keyed to zero") << ClipEdit([](ProjectClip& c) {
            c.effects.opacity_keyframes = {{0.0, 1.0}, {0.5, 0.0}};
        }) << 10 << QPoint(200, 200) << QPoint(-1, -1);
        QTest::newRow("opacity keyed, before the key") << ClipEdit([](ProjectClip& c) {
            c.effects.opacity_keyframes = {{0.0, 1.0}, {0.5, 0.0}};
        }) << 2 << QPoint(10, 10) << QPoint(200, 200);
    }
    void rotation_and_opacity_leave_lower_layers_visible()
    {
        QFETCH(ClipEdit, edit);
        QFETCH(int, frame);
        QFETCH(QPoint, green_at);
        QFETCH(QPoint, red_at);
        ProjectClip clip;
        edit(clip);
        QStringList parts{
            transform_filter(clip.transform),
            opacity_filter(clip.effects, clip.transform.opacity, QStringLiteral("c0"))};
        parts.removeAll(QString());
        const QString graph = QStringLiteral("[0:v]") + parts.join(QLatin1Char(',')) +
                              QStringLiteral("[c];[1:v][c]overlay=x=(W-w)/2:y=(H-h)/2:"
                                             "format=auto,format=rgb24[out]");
        const Frames f = render({QStringLiteral("color=c=red:s=160x120:r=10:d=1.5"),
                                 QStringLiteral("color=c=lime:s=400x400:r=10:d=1.5")},
                                graph, 400, 400);
        QVERIFY2(f.error.isEmpty(), qPrintable(f.error));
        VERIFY_RGB(f.at(frame, green_at.x(), green_at.y()), 0, 255, 0);
        if (red_at.x() >= 0)
            VERIFY_RGB(f.at(frame, red_at.x(), red_at.y()), 255, 0, 0);
    }

    void static_opacity_blends()
    {
        ClipEffects fx;
        // With default effects, only the 0.5 opacity applies. Red over lime at half strength gives
        // about (128, 128, 0).
        const QString graph = QStringLiteral("[0:v]") + opacity_filter(fx, 0.5) +
                              QStringLiteral("[c];[1:v][c]overlay=format=auto,format=rgb24[out]");
        const Frames f = render({QStringLiteral("color=c=red:s=64x64:r=10:d=0.5"),
                                 QStringLiteral("color=c=lime:s=64x64:r=10:d=0.5")},
                                graph, 64, 64);
        QVERIFY2(f.error.isEmpty(), qPrintable(f.error));
        VERIFY_RGB(f.at(2, 32, 32), 128, 128, 0);
    }

    void rotation_corners_without_a_lower_layer_are_black()
    {
        // Where nothing lies below, the transparent corners lose their alpha: black.
        ClipTransform tr;
        tr.rotation_deg = 45;
        // Turned 45°, the 160x120 frame grows to about (160 + 120) × 0.707 ≈ 198 on each side,
        // hence a 198x198 read. The corner (3, 3) lies outside the turned clip and the centre (99,
        // 99) inside it.
        const Frames f = render_chain(QStringLiteral("color=c=white:s=160x120:r=10:d=0.5"),
                                      transform_filter(tr), 198, 198);
        QVERIFY2(f.error.isEmpty(), qPrintable(f.error));
        VERIFY_RGB(f.at(2, 3, 3), 0, 0, 0);
        VERIFY_RGB(f.at(2, 99, 99), 255, 255, 255);
    }

    void lut_file_with_graph_characters_in_its_path()
    {
        QTemporaryDir dir;
        // The name holds a quote, comma, brackets, semicolon, colon and percent, all of which mean
        // something in filter-graph text, so lut3d_filter has to escape the path for ffmpeg to
        // open the file.
        const QString path = dir.filePath(QStringLiteral("it's, [a]; b:c%1.cube"));
        {
            QFile cube(path);
            QVERIFY(cube.open(QIODevice::WriteOnly));
            // Inverts every channel.
            cube.write("LUT_3D_SIZE 2\n"
                       "1 1 1\n0 1 1\n1 0 1\n0 0 1\n1 1 0\n0 1 0\n1 0 0\n0 0 0\n");
        }
        ClipEffects fx;
        fx.lut_path = to_path(path);
        const Frames f = render_chain(QStringLiteral("color=c=red:s=32x32:r=10:d=0.3"),
                                      lut3d_filter(fx), 32, 32);
        QVERIFY2(f.error.isEmpty(), qPrintable(lut3d_filter(fx) + QLatin1Char('\n') + f.error));
        // Inverting red gives cyan.
        VERIFY_RGB(f.at(1, 16, 16), 0, 255, 255);
    }

    void text_is_drawn_literally_and_creates_no_file_data()
    {
        QTest::addColumn<QString>("text");
        // The rows cover option and graph syntax, drawtext % expansion, backslash escapes, outer
        // spaces and non-ASCII text. Each must be drawn exactly as written.
        QTest::newRow("punctuation") << QStringLiteral("It's 5:30, [ok]; 100% \\ done");
        QTest::newRow("filter injection")
            << QStringLiteral("x',metadata=mode=print:file=PWNED.txt,drawtext=text='y");
        QTest::newRow("graph injection") << QStringLiteral("a[out];movie=PWNED.txt[x];[x]null");
        QTest::newRow("expansion") << QStringLiteral("%{eif:1/0:d} %{localtime} %{n} %8 %1");
        QTest::newRow("escapes") << QStringLiteral("a\\'b\\\\:c\\n '' \\");
        QTest::newRow("outer spaces") << QStringLiteral("  centred  ");
        QTest::newRow("non-ascii") << QStringLiteral("Grüße — 録画 ✓");
    }
    void text_is_drawn_literally_and_creates_no_file()
    {
        QFETCH(QString, text);
        QTemporaryDir work;
        ProjectClip clip;
        clip.kind = ClipKindText;
        clip.t_out = 1.0;
        clip.text_overlay.text = text.toStdString();
        clip.text_overlay.font_family = "DejaVu Sans";
        clip.text_overlay.font_size = 20;
        clip.text_overlay.box_color = "#202020";
        const QString filter = drawtext_filter(clip);

        // The reference reads the same text from a file, where no escaping is involved.
        const QString reference_file = QStringLiteral("reference.txt");
        {
            QFile f(work.filePath(reference_file));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(text.toUtf8());
        }
        // The filter must open with the escaped text. The reference swaps that prefix for
        // textfile=reference.txt and keeps the rest, so the two renders differ only in where the
        // text comes from.
        const QString text_option = QStringLiteral("drawtext=text=") + filter_option_value(text);
        QVERIFY(filter.startsWith(text_option));
        const QString reference =
            QStringLiteral("drawtext=textfile=") + reference_file + filter.mid(text_option.size());

        const QString source = QStringLiteral("color=c=black:s=480x64:r=5:d=0.4");
        // Both renders run with work as the working folder, so the relative reference.txt name is
        // found there and any file a filter might create would show up in the listing.
        const auto draw = [&](const QString& f) {
            return render({source},
                          QStringLiteral("[0:v]") + f + QStringLiteral(",format=rgb24[out]"), 480,
                          64, work.path());
        };
        const Frames drawn = draw(filter);
        QVERIFY2(drawn.error.isEmpty(), qPrintable(filter + QLatin1Char('\n') + drawn.error));
        const Frames expected = draw(reference);
        QVERIFY2(expected.error.isEmpty(), qPrintable(expected.error));
        QCOMPARE(drawn.count(), 2);
        // The frames must match byte for byte, so escaping may neither drop nor add a character.
        QVERIFY(drawn.data == expected.data);
        QVERIFY(drawn.mean(0) > 1.0); // the box and text are there
        // Hidden files are listed too, so any file written during the render fails the check.
        QCOMPARE(QDir(work.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{reference_file});
    }

    void colours_that_are_no_colours_are_replaced()
    {
        QTemporaryDir work;
        ProjectClip clip;
        clip.kind = ClipKindText;
        clip.t_out = 1.0;
        clip.text_overlay.text = "colour";
        // The font, colour and box values carry option and graph syntax. The plain filter built
        // next, with ordinary values, is the comparison baseline.
        clip.text_overlay.font_family = "DejaVu Sans':fontsize=90:x=0:y=0:text='X";
        clip.text_overlay.color_hex = "red:fontsize=90,metadata=mode=print:file=PWNED.txt";
        clip.text_overlay.box_color = "blue';[x]null";
        const QString hostile = drawtext_filter(clip);
        clip.text_overlay.font_family = "DejaVu Sans";
        clip.text_overlay.color_hex = "#FFFFFF";
        clip.text_overlay.box_color = "black";
        const QString plain = drawtext_filter(clip);
        const QString source = QStringLiteral("color=c=gray:s=240x64:r=5:d=0.4");
        const auto draw = [&](const QString& f) {
            return render({source},
                          QStringLiteral("[0:v]") + f + QStringLiteral(",format=rgb24[out]"), 240,
                          64, work.path());
        };
        const Frames a = draw(hostile);
        QVERIFY2(a.error.isEmpty(), qPrintable(hostile + QLatin1Char('\n') + a.error));
        const Frames b = draw(plain);
        QVERIFY2(b.error.isEmpty(), qPrintable(b.error));
        // The odd font name is looked up as a name (fontconfig falls back), never parsed
        // as options: the text keeps its size and place.
        QCOMPARE(a.count(), b.count());
        // Mean brightness within 2 of the plain render shows the text kept its size and place
        // rather than taking the injected fontsize, x or y.
        QVERIFY(std::abs(a.mean(0) - b.mean(0)) < 2.0);
        // Neither render may leave any file in the working folder.
        QVERIFY(QDir(work.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
        // The injected file name must not appear in the built filter text at all.
        QVERIFY(!hostile.contains(QStringLiteral("PWNED")));
    }
};

VESK_TEST_MAIN(TestFilterRender)
#include "test_filter_render.moc"
