// The exact filter text of the clip builders. Whether ffmpeg does with this text what
// it should is checked by test_filter_render.
#include "media/graph/color_filters.h"
#include "media/graph/filter_text.h"
#include "media/graph/geometry_filters.h"
#include "media/graph/source_picture.h"
#include "media/graph/text_filter.h"
#include "model/paths.h"
#include "tests/support/test_env.h"

#include <functional>

using namespace vesk::editor;

using EffectsEdit = std::function<void(ClipEffects&)>;
using TransformEdit = std::function<void(ClipTransform&)>;
// The edit lambdas must be registered as metatypes before QTest can hold them in data columns.
Q_DECLARE_METATYPE(EffectsEdit)
Q_DECLARE_METATYPE(TransformEdit)

class TestClipFilters : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Default effects and transform must give no text from any builder, with or without an
    // instance name. Ken Burns is off by default, the position is unforced with no offset, and
    // opacity is 1.
    void neutral_settings_add_nothing()
    {
        const ClipEffects fx;
        const ClipTransform tr;
        QCOMPARE(eq_filter(fx), QString());
        QCOMPARE(eq_filter(fx, QStringLiteral("c1")), QString());
        QCOMPARE(color_filter_chain(fx), QString());
        QCOMPARE(color_filter_chain(fx, QStringLiteral("c1")), QString());
        QCOMPARE(lut3d_filter(fx), QString());
        QCOMPARE(ken_burns_filter(fx, 10.0, 30.0, 1920, 1080), QString());
        QCOMPARE(transform_filter(tr), QString());
        QCOMPARE(position_filter(tr, 1920, 1080, false, QStringLiteral("black")), QString());
        QCOMPARE(opacity_filter(fx, tr.opacity), QString());
        QCOMPARE(opacity_filter(fx, tr.opacity, QStringLiteral("c1")), QString());
    }

    void eq_text_data()
    {
        QTest::addColumn<EffectsEdit>("edit");
        QTest::addColumn<QString>("expected");
        // When only the basic values differ, eq gets brightness, contrast and saturation with
        // three decimals and no gamma options.
        QTest::newRow("brightness alone") << EffectsEdit([](ClipEffects& f) { f.brightness = 0.1; })
                                          << "eq=brightness=0.100:contrast=1.000:saturation=1.000";
        // Any contrast other than exactly 1 counts as changed, even one that prints as 1.000.
        QTest::newRow("contrast compared exactly")
            << EffectsEdit([](ClipEffects& f) { f.contrast = 1.0000001; })
            << "eq=brightness=0.000:contrast=1.000:saturation=1.000";
        // A gamma of 1.0005 counts as unchanged, so no eq filter is written at all.
        QTest::newRow("gamma within tolerance")
            << EffectsEdit([](ClipEffects& f) { f.gamma_g = 1.0005; }) << "";
        // Gammas are clamped to 0.1..10: 20 becomes 10.000, 0 becomes 0.100, and the untouched
        // green gamma is written as 1.000.
        QTest::newRow("gamma clamped") << EffectsEdit([](ClipEffects& f) {
            f.gamma_r = 20.0;
            f.gamma_b = 0.0;
        }) << "eq=gamma_r=10.000:gamma_g=1.000:gamma_b=0.100:gamma_weight=1.0";
        // Once any gamma differs, all three gammas and gamma_weight=1.0 are added after the basic
        // options.
        QTest::newRow("basic and gamma")
            << EffectsEdit([](ClipEffects& f) {
                   f.saturation = 1.5;
                   f.gamma_g = 2.0;
               })
            << "eq=brightness=0.000:contrast=1.000:saturation=1.500:gamma_r=1.000:gamma_g=2.000:"
               "gamma_b=1.000:gamma_weight=1.0";
        // A key is sent at its time through sendcmd, while the eq itself starts from the static
        // values; keyed output always spells out every option, so later commands have each one to
        // change.
        QTest::newRow("one key, neutral statics")
            << EffectsEdit([](ClipEffects& f) {
                   f.brightness_keyframes = {{0.0, 0.2}};
               })
            << "sendcmd=c='0.000 eq brightness 0.200',eq=brightness=0.000:contrast=1.000:"
               "saturation=1.000:gamma_r=1.000:gamma_g=1.000:gamma_b=1.000:gamma_weight=1.0";
        // Static values stay clamped even when the keys belong to another option: gamma_r 0
        // becomes 0.100.
        QTest::newRow("keyed gamma statics clamped")
            << EffectsEdit([](ClipEffects& f) {
                   f.gamma_r = 0.0;
                   f.contrast_keyframes = {{1.0, 1.3}};
               })
            << "sendcmd=c='1.000 eq contrast 1.300',eq=brightness=0.000:contrast=1.000:"
               "saturation=1.000:gamma_r=0.100:gamma_g=1.000:gamma_b=1.000:gamma_weight=1.0";
    }
    void eq_text()
    {
        QFETCH(EffectsEdit, edit);
        QFETCH(QString, expected);
        ClipEffects fx;
        edit(fx);
        QCOMPARE(eq_filter(fx), expected);
    }

    void color_text_data()
    {
        QTest::addColumn<EffectsEdit>("edit");
        QTest::addColumn<QString>("expected");
        // Temperature is divided by 200 into opposite red and blue highlight shifts: 100 gives
        // rh=0.5 and bh=-0.5.
        QTest::newRow("temperature") << EffectsEdit([](ClipEffects& f) { f.temperature = 100; })
                                     << "colorbalance=rh=0.500:bh=-0.500";
        // Tint is negated and divided by 200 into the green highlight: 40 gives gh=-0.200.
        QTest::newRow("tint") << EffectsEdit([](ClipEffects& f) { f.tint = 40; })
                              << "colorbalance=gh=-0.200";
        // With lift, temperature and tint all set there are three colour balance filters in that
        // order. Lift is divided by 100 into the shadows (20 gives rs=0.200), and the lift/gain
        // filter writes all six values.
        QTest::newRow("three filters in order")
            << EffectsEdit([](ClipEffects& f) {
                   f.lift_r = 20;
                   f.temperature = 100;
                   f.tint = 40;
               })
            << "colorbalance=rs=0.200:gs=0.000:bs=0.000:rh=0.000:gh=0.000:bh=0.000,"
               "colorbalance=rh=0.500:bh=-0.500,colorbalance=gh=-0.200";
        // Lift is clamped at 1: 250/100 gives bs=1.000. Gain is taken minus 1: a gain of 0 gives
        // gh=-1.000.
        QTest::newRow("lift and gain clamped") << EffectsEdit([](ClipEffects& f) {
            f.lift_b = 250;
            f.gain_g = 0.0;
        }) << "colorbalance=rs=0.000:gs=0.000:bs=1.000:rh=0.000:gh=-1.000:bh=0.000";
        // When keyed, one colour balance instance holds everything: red gain 0.2 plus temperature
        // 0.5 gives rh=0.700, bh=-0.500. The tint key is sent to gh at time 1.000 and is not added
        // statically.
        QTest::newRow("keyed folds temperature into gain")
            << EffectsEdit([](ClipEffects& f) {
                   f.gain_r = 1.2;
                   f.temperature = 100;
                   f.tint_keyframes = {{1.0, 40.0}};
               })
            << "sendcmd=c='1.000 colorbalance gh -0.200',colorbalance=rs=0.000:gs=0.000:"
               "bs=0.000:rh=0.700:gh=0.000:bh=-0.500";
    }
    void color_text()
    {
        QFETCH(EffectsEdit, edit);
        QFETCH(QString, expected);
        ClipEffects fx;
        edit(fx);
        QCOMPARE(color_filter_chain(fx), expected);
    }

    void named_instances_only_when_keyed()
    {
        ClipEffects fx;
        fx.brightness = 0.1;
        fx.temperature = 100;
        // Nothing sends commands to unkeyed filters: they keep their plain text.
        QCOMPARE(eq_filter(fx, QStringLiteral("c7")),
                 QStringLiteral("eq=brightness=0.100:contrast=1.000:saturation=1.000"));
        // Without keys the colour chain stays unnamed, like the eq above.
        QCOMPARE(color_filter_chain(fx, QStringLiteral("c7")),
                 QStringLiteral("colorbalance=rh=0.500:bh=-0.500"));
        // One key for each of eq, colour balance and opacity, so that all three switch to named
        // instances.
        fx.brightness_keyframes = {{0.5, 0.2}};
        fx.lift_r_keyframes = {{1.0, 50.0}};
        fx.opacity_keyframes = {{2.0, 0.5}};
        // The named instance is addressed as eq@c7 both in the command and in the filter, and the
        // static brightness 0.100 stays the starting value.
        QVERIFY(eq_filter(fx, QStringLiteral("c7"))
                    .startsWith(QStringLiteral(
                        "sendcmd=c='0.500 eq@c7 brightness 0.200',eq@c7=brightness=0.100:")));
        QVERIFY(color_filter_chain(fx, QStringLiteral("c7"))
                    .startsWith(QStringLiteral("sendcmd=c='1.000 colorbalance@c7 rs 0.500',"
                                               "colorbalance@c7=rs=0.000:")));
        // Opacity keys name the alpha mixer the same way; its starting value is the first key's
        // 0.5, not the static 1.0.
        QCOMPARE(opacity_filter(fx, 1.0, QStringLiteral("c7")),
                 QStringLiteral("format=rgba,sendcmd=c='2.000 colorchannelmixer@c7 aa 0.500',"
                                "colorchannelmixer@c7=aa=0.500"));
        // A name cannot carry graph syntax into the text.
        QVERIFY(eq_filter(fx, QStringLiteral("c7,[x];eq"))
                    .startsWith(QStringLiteral("sendcmd=c='0.500 eq@c7xeq brightness")));
    }

    void lut_path_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        // A Windows path comes out with forward slashes and its drive colon escaped as C\:.
        QTest::newRow("windows path") << "C:\\luts\\film.cube"
                                      << "lut3d=file='C\\:/luts/film.cube'";
        QTest::newRow("plain") << "/home/u/look.cube"
                               << "lut3d=file='/home/u/look.cube'";
        // Commas, semicolons and brackets are left as they are, because the single quotes keep
        // them from splitting the graph.
        QTest::newRow("graph separators stay inside the quotes") << "/l/a,b;[c].cube"
                                                                 << "lut3d=file='/l/a,b;[c].cube'";
        // A quote closes the quoted value, adds an escaped quote and reopens, giving '\''.
        QTest::newRow("quote") << "/l/it's.cube"
                               << "lut3d=file='/l/it\\'\\''s.cube'";
    }
    void lut_path()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        ClipEffects fx;
        fx.lut_path = to_path(path);
        QCOMPARE(lut3d_filter(fx), expected);
    }

    // A probed source's picture brought to the canvas: nothing when it already is what
    // the canvas needs, else only what differs, read as players read the source.
    void source_picture_text_data()
    {
        // Shape is width x height, then an optional sample aspect as num:den, then the word turned
        // for a quarter turn.
        QTest::addColumn<QString>("shape"); // "w x h [sar] [turned]"
        QTest::addColumn<QString>("pix_fmt");
        QTest::addColumn<QString>("space");
        QTest::addColumn<QString>("range");
        QTest::addColumn<QString>("expected");
        // Builds the expected colour conversion: from the given input matrix and range to BT.709
        // TV range in the given 8-bit pixel format.
        const auto colors = [](const char* matrix, const char* range, const char* format) {
            return QStringLiteral("colorspace=iall=bt709:ispace=%1:irange=%2:all=bt709:range=tv:"
                                  "format=%3:fast=1")
                .arg(QLatin1String(matrix), QLatin1String(range), QLatin1String(format));
        };
        // The expected software scaler path for RGB and unrecognised sources: scale with BT.709 TV
        // range in and out, square pixels, then a YUV format.
        const QString sws = QStringLiteral(
            "scale=w=1366:h=768:in_color_matrix=bt709:in_range=tv:out_color_matrix=bt709:"
            "out_range=tv:flags=accurate_rnd+full_chroma_int,setsar=1,"
            "format=yuv420p|yuva420p|yuv422p|yuva422p|yuv444p|yuva444p");
        // A tagged BT.709 TV-range HD source needs nothing.
        QTest::newRow("tagged HD") << "1920x1080"
                                   << "yuv420p"
                                   << "bt709"
                                   << "tv"
                                   << "";
        // An untagged 720p source and an HD 4:4:4 source tagged unknown also need nothing, so
        // untagged HD counts as BT.709.
        QTest::newRow("untagged HD") << "1280x720"
                                     << "yuv420p"
                                     << ""
                                     << ""
                                     << "";
        QTest::newRow("untagged 4:4:4 HD") << "1920x1080"
                                           << "yuv444p"
                                           << "unknown"
                                           << ""
                                           << "";
        // Untagged SD is read as smpte170m and converted to BT.709.
        QTest::newRow("untagged SD") << "720x576"
                                     << "yuv420p"
                                     << ""
                                     << "" << colors("smpte170m", "tv", "yuv420p");
        // A BT.601 tag is honoured even on an HD frame.
        QTest::newRow("BT.601 tags on HD") << "1920x1080"
                                           << "yuv420p"
                                           << "bt470bg"
                                           << "tv" << colors("bt470bg", "tv", "yuv420p");
        // Pixels are made square by widening: 1440*4/3 = 1920, with the height kept at 1080.
        QTest::newRow("anamorphic HD") << "1440x1080 4:3"
                                       << "yuv420p"
                                       << "bt709"
                                       << "tv"
                                       << "scale=w=1920:h=1080,setsar=1";
        // At 64:45 the width grows, 720*64/45 = 1024, so the colours are converted first on the
        // smaller frame.
        QTest::newRow("wide PAL: colours before the size grows")
            << "720x576 64:45"
            << "yuv420p"
            << ""
            << "" << colors("smpte170m", "tv", "yuv420p") + ",scale=w=1024:h=576,setsar=1";
        // At 8:9 the width shrinks, 720*8/9 = 640, so the scale runs before the colours.
        QTest::newRow("NTSC 4:3: the size shrinks before the colours")
            << "720x480 8:9"
            << "yuv420p"
            << ""
            << ""
            << "scale=w=640:h=480,setsar=1," + colors("smpte170m", "tv", "yuv420p");
        // Odd sides are rounded up to even, 425x239 to 426x240; the size grows, so the colours
        // come first.
        QTest::newRow("odd sizes")
            << "425x239"
            << "yuv420p"
            << ""
            << "" << colors("smpte170m", "tv", "yuv420p") + ",scale=w=426:h=240,setsar=1";
        // The yuvj format is read as full range (pc) and converted to TV range in plain yuv420p,
        // with the BT.709 matrix.
        QTest::newRow("full-range phone on its side") << "1920x1080 turned"
                                                      << "yuvj420p"
                                                      << ""
                                                      << "" << colors("bt709", "pc", "yuv420p");
        // Turned, the expected 810x1440 is the swapped 1080x1440 with its width times 3/4.
        QTest::newRow("anamorphic on its side") << "1440x1080 4:3 turned"
                                                << "yuv420p"
                                                << ""
                                                << ""
                                                << "scale=w=810:h=1440,setsar=1";
        // A 10-bit 4:2:2 source is converted down to 8-bit yuv422p, keeping its chroma layout.
        QTest::newRow("10-bit 4:2:2") << "3840x2160"
                                      << "yuv422p10le"
                                      << "bt709"
                                      << "tv" << colors("bt709", "tv", "yuv422p");
        // An RGB capture takes the scaler path rather than the colorspace filter.
        QTest::newRow("RGB screen capture") << "1366x768"
                                            << "bgr0"
                                            << ""
                                            << "" << sws;
        // Names from the file are never written into the graph.
        QTest::newRow("hostile names") << "1366x768"
                                       << "gbrp,drawtext=text=x"
                                       << "bt709:x=1"
                                       << "pc[x]" << sws;
    }

    void source_picture_text()
    {
        QFETCH(QString, shape);
        QFETCH(QString, pix_fmt);
        QFETCH(QString, space);
        QFETCH(QString, range);
        const QStringList words = shape.split(QLatin1Char(' '));
        SourcePicture p;
        // The x-separated first word gives the width and height; the aspect is set only when a
        // second word holds a colon.
        p.width = words[0].section(QLatin1Char('x'), 0, 0).toInt();
        p.height = words[0].section(QLatin1Char('x'), 1, 1).toInt();
        if (words.size() > 1 && words[1].contains(QLatin1Char(':'))) {
            p.sar_num = words[1].section(QLatin1Char(':'), 0, 0).toInt();
            p.sar_den = words[1].section(QLatin1Char(':'), 1, 1).toInt();
        }
        p.quarter_turn = words.contains(QStringLiteral("turned"));
        p.pix_fmt = pix_fmt;
        p.color_space = space;
        p.color_range = range;
        // QTEST compares the result with the row's expected column.
        QTEST(canvas_picture_filter(&p), "expected");
    }

    void ken_burns_text()
    {
        ClipEffects fx;
        fx.ken_burns = true;
        // 10 s at 30 fps: the zoom grows by 0.2/(10*30) ≈ 0.00067 per output frame and stops at
        // 1.200.
        QCOMPARE(ken_burns_filter(fx, 10.0, 30.0, 1920, 1080),
                 QStringLiteral("fps=30.000,zoompan=z='min(1+0.00067*(on+1),1.200)':d=1:"
                                "s=1920x1080:fps=30.000"));
        // A 0.05 s clip gives no filter.
        QCOMPARE(ken_burns_filter(fx, 0.05, 30.0, 1920, 1080), QString());
        // A zero frame rate falls back to 60 fps and the 8x8 size to 1920x1080, so the step
        // becomes 0.2/60 ≈ 0.00333.
        QCOMPARE(ken_burns_filter(fx, 1.0, 0.0, 8, 8),
                 QStringLiteral("fps=60.000,zoompan=z='min(1+0.00333*(on+1),1.200)':d=1:"
                                "s=1920x1080:fps=60.000"));
        // The clip's own shape, odd sides made even; opened 45 frames into the clip, the
        // zoom goes on from there.
        QCOMPARE(ken_burns_filter(fx, 10.0, 30.0, 719, 1280, 45),
                 QStringLiteral("fps=30.000,zoompan=z='min(1+0.00067*(on+46),1.200)':d=1:"
                                "s=720x1280:fps=30.000"));
    }

    void transform_text_data()
    {
        QTest::addColumn<TransformEdit>("edit");
        QTest::addColumn<QString>("expected");
        // A rotation of 0.0005 degrees counts as none.
        QTest::newRow("tiny rotation")
            << TransformEdit([](ClipTransform& t) { t.rotation_deg = 0.0005; }) << "";
        // Static scales multiply the input size and round up to an even side of at least 2.
        QTest::newRow("static scale") << TransformEdit([](ClipTransform& t) {
            t.scale_x = 0.5;
            t.scale_y = 2.0;
        }) << "scale=w='max(2,2*ceil((iw*0.5000)/2))':h='max(2,2*ceil((ih*2.0000)/2))'";
        // A keyed axis becomes a step expression that holds the static 1.0 until the first key. It
        // is evaluated per frame, while the other axis keeps its static factor.
        QTest::newRow("keyed scale on one axis")
            << TransformEdit([](ClipTransform& t) {
                   t.scale_x_keyframes = {{2.0, 1.5}};
               })
            << "scale=w='max(2,2*ceil((iw*(if(lt(t,2.0000),1.0000,1.5000)))/2))':"
               "h='max(2,2*ceil((ih*(1.0000))/2))':eval=frame";
        // 90 degrees becomes 1.57080 radians, the corners are filled with transparent black on an
        // alpha-capable format, and the output is sized with rotw/roth rounded to even.
        QTest::newRow("static rotation")
            << TransformEdit([](ClipTransform& t) { t.rotation_deg = 90.0; })
            << "format=yuva420p|rgba,rotate=1.57080:c=black@0:"
               "ow='max(2,2*ceil((rotw(1.57080))/2))':oh='max(2,2*ceil((roth(1.57080))/2))'";
        // A keyed angle is stepped in degrees and converted with PI/180. The output is a square
        // with a side of hypot(iw,ih), so every angle fits in a fixed size, and the scale runs
        // first.
        QTest::newRow("keyed rotation after scale")
            << TransformEdit([](ClipTransform& t) {
                   t.scale_x = 2.0;
                   t.rotation_keyframes = {{1.0, 45.0}};
               })
            << "scale=w='max(2,2*ceil((iw*2.0000)/2))':h='max(2,2*ceil((ih*1.0000)/2))',"
               "format=yuva420p|rgba,"
               "rotate=a='(if(lt(t,1.00000),0.00000,45.00000))*PI/180':c=black@0:"
               "ow='max(2,2*ceil((hypot(iw,ih))/2))':oh=ow";
    }
    void transform_text()
    {
        QFETCH(TransformEdit, edit);
        QFETCH(QString, expected);
        ClipTransform tr;
        edit(tr);
        QCOMPARE(transform_filter(tr), expected);
    }

    void position_text_data()
    {
        QTest::addColumn<TransformEdit>("edit");
        QTest::addColumn<bool>("force_pad");
        QTest::addColumn<QString>("color");
        QTest::addColumn<QString>("expected");
        // Builds the expected pad and crop that place the picture on the 1920x1080 canvas; rx and
        // ry are the reach the pad must allow on each axis.
        const auto pad = [](const QString& rx, const QString& ry, const QString& color) {
            return "pad=w='2*ceil(iw/2)+2*max(0,min(" + rx +
                   "+960-floor(iw/2),1920))':h='2*ceil(ih/2)+2*max(0,min(" + ry +
                   "+540-floor(ih/2),1080))':x='(ow-iw)/2':y='(oh-ih)/2':color=" + color +
                   ",crop=w=1920:h=1080:";
        };
        const TransformEdit centred([](ClipTransform&) {});
        // With force_pad the placement is written even at zero offset.
        QTest::newRow("centred, forced")
            << centred << true << "black"
            << pad("0", "0", "black") + "x='(iw-ow)/2-(0)':y='(ih-oh)/2-(0)'";
        // Static offsets are truncated toward zero: -12.7 becomes -12, and its size, 12, sets the
        // vertical reach.
        QTest::newRow("static offset truncated")
            << TransformEdit([](ClipTransform& t) {
                   t.pos_x = 100.0;
                   t.pos_y = -12.7;
               })
            << false << "#112233"
            << pad("100", "12", "#112233") + "x='(iw-ow)/2-(100)':y='(ih-oh)/2-(-12)'";
        // With keys the reach is the largest size rounded up: 450.25 gives 451, and 12.7 gives 13.
        // The x position steps from the static 0 through 300 to -450.3. Every offset, including y,
        // keeps one decimal.
        QTest::newRow("keyed offset")
            << TransformEdit([](ClipTransform& t) {
                   t.pos_y = -12.7;
                   t.pos_x_keyframes = {{1.0, 300.0}, {2.0, -450.25}};
               })
            << false << "black"
            << pad("451", "13", "black") +
                   "x='(iw-ow)/2-(if(lt(t,1.0),0.0,if(lt(t,2.0),300.0,-450.3)))':"
                   "y='(ih-oh)/2-(-12.7)'";
        // A colour with transparency needs an alpha format before the pad.
        QTest::newRow("translucent colour gets an alpha format")
            << centred << true << "black@0"
            << "format=yuva420p|rgba," + pad("0", "0", "black@0") +
                   "x='(iw-ow)/2-(0)':y='(ih-oh)/2-(0)'";
        // A colour that fails validation is replaced by black, so its option text never reaches
        // the graph.
        QTest::newRow("colour that is no colour")
            << centred << true << "red:x=0,drawbox"
            << pad("0", "0", "black") + "x='(iw-ow)/2-(0)':y='(ih-oh)/2-(0)'";
    }
    void position_text()
    {
        QFETCH(TransformEdit, edit);
        QFETCH(bool, force_pad);
        QFETCH(QString, color);
        QFETCH(QString, expected);
        ClipTransform tr;
        edit(tr);
        QCOMPARE(position_filter(tr, 1920, 1080, force_pad, color), expected);
    }

    void overlay_placement_text()
    {
        ClipTransform tr;
        // Overlay placement centres the clip and adds the offset, evaluated per frame.
        QCOMPARE(position_overlay_filter(tr),
                 QStringLiteral("overlay=x='(W-w)/2+(0)':y='(H-h)/2+(0)':eval=frame"));
        // Unlike the pad placement, overlay keeps the static -12.7 with one decimal and steps the
        // keyed y from 0.0 to 30.0 at 1 s.
        tr.pos_x = -12.7;
        tr.pos_y_keyframes = {{1.0, 30.0}};
        QCOMPARE(position_overlay_filter(tr),
                 QStringLiteral("overlay=x='(W-w)/2+(-12.7)':"
                                "y='(H-h)/2+(if(lt(t,1.0),0.0,30.0))':eval=frame"));
    }

    void position_needs_a_real_canvas()
    {
        ClipTransform tr;
        tr.pos_x = 5;
        // A canvas 15 wide or 8 high gives no placement, even when forced.
        QCOMPARE(position_filter(tr, 15, 1080, true, QStringLiteral("black")), QString());
        QCOMPARE(position_filter(tr, 1920, 8, true, QStringLiteral("black")), QString());
    }

    void opacity_text_data()
    {
        QTest::addColumn<double>("opacity");
        QTest::addColumn<KeyframeMap>("keys");
        QTest::addColumn<QString>("expected");
        // Opacity within 0.0005 of 1 adds nothing, while 0.998 does.
        QTest::newRow("almost opaque") << 0.9995 << KeyframeMap{} << "";
        QTest::newRow("static") << 0.998 << KeyframeMap{}
                                << "format=rgba,colorchannelmixer=aa=0.998";
        // Values above 1 act as fully opaque, and values below 0 are clamped to 0.000.
        QTest::newRow("above one") << 1.4 << KeyframeMap{} << "";
        QTest::newRow("below zero")
            << -0.5 << KeyframeMap{} << "format=rgba,colorchannelmixer=aa=0.000";
        // Keys override the static 0.3; the mixer starts at the first key's 0.200, and each key is
        // a timed command.
        QTest::newRow("keys, static ignored")
            << 0.3 << KeyframeMap{{2.0, 0.2}, {4.0, 0.8}}
            << "format=rgba,sendcmd=c='2.000 colorchannelmixer aa 0.200;4.000 colorchannelmixer "
               "aa 0.800',colorchannelmixer=aa=0.200";
        // A key of 1.4 is clamped to 1.000 but is still sent, so keyed opacity always writes the
        // filter.
        QTest::newRow("key clamped") << 1.0 << KeyframeMap{{0.0, 1.4}}
                                     << "format=rgba,sendcmd=c='0.000 colorchannelmixer aa "
                                        "1.000',colorchannelmixer=aa=1.000";
    }
    void opacity_text()
    {
        QFETCH(double, opacity);
        QFETCH(KeyframeMap, keys);
        QFETCH(QString, expected);
        ClipEffects fx;
        fx.opacity_keyframes = keys;
        QCOMPARE(opacity_filter(fx, opacity), expected);
    }

    void drawtext_text()
    {
        ProjectClip clip;
        clip.kind = ClipKindText;
        clip.t_in = 0.0;
        clip.t_out = 5.0;
        clip.timeline_start = 12.0;
        clip.transform.pos_x = -12.7;
        clip.transform.pos_y = 40.0;
        clip.text_overlay.text = "Hello: world";
        clip.text_overlay.box_color = "#000000";
        clip.text_overlay.box_alpha = 128;
        clip.text_overlay.border_w = 2;
        // The colon in the text is escaped, and x is truncated from -12.7 to -12. Box alpha 128 is
        // written as 128/255 = 0.502. The clip is shown from its timeline start of 12 for
        // t_out-t_in = 5 s, up to 17.
        QCOMPARE(drawtext_filter(clip),
                 QStringLiteral("drawtext=text='Hello\\: world':expansion=none:fontsize=48:"
                                "fontcolor=#FFFFFF:font='Arial':box=1:boxcolor=#000000@0.502:"
                                "borderw=2:x=(w-text_w)/2+-12:y=(h-text_h)/2+40:"
                                "enable='between(t,12.000,17.000)'"));
        // With the font cleared the font option goes away, and with the box colour cleared and the
        // border at 0 the box and border options go away; the quote uses the '\'' form.
        clip.text_overlay.text = "It's 5:30";
        clip.text_overlay.font_family.clear();
        clip.text_overlay.box_color.clear();
        clip.text_overlay.border_w = 0;
        QCOMPARE(drawtext_filter(clip),
                 QStringLiteral("drawtext=text='It\\'\\''s 5\\:30':expansion=none:fontsize=48:"
                                "fontcolor=#FFFFFF:x=(w-text_w)/2+-12:y=(h-text_h)/2+40:"
                                "enable='between(t,12.000,17.000)'"));
    }

    void drawtext_user_values_cannot_change_the_graph()
    {
        ProjectClip clip;
        clip.kind = ClipKindText;
        clip.t_out = 2.0;
        clip.text_overlay.text = "%8 %1 [a];b";
        clip.text_overlay.font_family = "Sans':fontfile=/etc/passwd";
        clip.text_overlay.color_hex = "white:box=1";
        clip.text_overlay.box_color = "red,drawbox@0.5";
        // Every field holds text that, written raw, would add options or filters.
        const QString text = drawtext_filter(clip);
        // No QString::arg substitution of "%8", and the text stays one quoted value.
        QVERIFY(text.startsWith(QStringLiteral("drawtext=text='%8 %1 [a];b':expansion=none:")));
        // The font stays one quoted value, with its quote and colon escaped.
        QVERIFY(text.contains(QStringLiteral(":font='Sans\\'\\''\\:fontfile=/etc/passwd':")));
        // An invalid text colour falls back to #FFFFFF, and an invalid box colour to black while
        // keeping the @0.502 alpha.
        QVERIFY(text.contains(QStringLiteral(":fontcolor=#FFFFFF:")));
        QVERIFY(text.contains(QStringLiteral(":boxcolor=black@0.502:")));
    }

    void colour_validation_data()
    {
        QTest::addColumn<QString>("color");
        QTest::addColumn<QString>("expected");
        // Accepted forms are colour names in any case, #RRGGBB, 0xRRGGBBAA, short #RGB spelled out
        // to six digits, and an @alpha suffix from 0 to 1.
        QTest::newRow("name") << "black"
                              << "black";
        QTest::newRow("name any case") << "DarkOrange"
                                       << "DarkOrange";
        QTest::newRow("hex") << "#a0B1c2"
                             << "#a0B1c2";
        QTest::newRow("hex with alpha") << "0xFF000080"
                                        << "0xFF000080";
        QTest::newRow("short hex spelled out") << "#f0a"
                                               << "#ff00aa";
        QTest::newRow("alpha suffix") << "black@0"
                                      << "black@0";
        QTest::newRow("alpha suffix fraction") << "#000000@0.25"
                                               << "#000000@0.25";
        QTest::newRow("spaces trimmed") << " red "
                                        << "red";
        // Anything else, such as an empty string, an unknown name, graph or option syntax, an
        // alpha above 1 or in exponent form, or bad hex, gives the fallback.
        QTest::newRow("empty") << ""
                               << "FALLBACK";
        QTest::newRow("unknown name") << "notacolour"
                                      << "FALLBACK";
        QTest::newRow("graph syntax") << "red,drawbox"
                                      << "FALLBACK";
        QTest::newRow("option syntax") << "red:t=fill"
                                       << "FALLBACK";
        QTest::newRow("alpha out of range") << "red@2"
                                            << "FALLBACK";
        QTest::newRow("alpha with exponent") << "red@1e-1"
                                             << "FALLBACK";
        QTest::newRow("bad hex") << "#12345g"
                                 << "FALLBACK";
        QTest::newRow("wrong hex length") << "#12345"
                                          << "FALLBACK";
    }
    void colour_validation()
    {
        QFETCH(QString, color);
        QFETCH(QString, expected);
        // filter_color and is_filter_color must agree: valid input comes back as it is (trimmed or
        // spelled out) and invalid input gives the fallback.
        QCOMPARE(filter_color(color, QStringLiteral("FALLBACK")), expected);
        QCOMPARE(is_filter_color(color), expected != QLatin1String("FALLBACK"));
    }

    // Greys skip the render's RGB conversions; a colour taken for a grey would come out
    // with the wrong matrix.
    void greys_are_told_from_colours_data()
    {
        QTest::addColumn<QString>("color");
        QTest::addColumn<bool>("grey");
        QTest::newRow("black") << "black" << true;
        QTest::newRow("name any case") << "White" << true;
        QTest::newRow("grey hex") << "#808080" << true;
        // Eight hex digits carry alpha, which the grey test leaves out: 40 40 40 is grey whatever
        // C0 is.
        QTest::newRow("grey hex with alpha") << "0X404040C0" << true;
        QTest::newRow("grey with alpha suffix") << "gray@0.5" << true;
        QTest::newRow("one channel off") << "#808081" << false;
        QTest::newRow("red, half transparent") << "#FF000080" << false;
        // With six digits, #101020 is read as red 10, green 10 and blue 20, so it is not grey.
        QTest::newRow("hex alpha equal to the channels") << "#101020" << false;
        QTest::newRow("coloured name") << "DarkOrange" << false;
        // Only some names count as grey; slategray has colour in it.
        QTest::newRow("grey-like name") << "slategray" << false;
    }
    void greys_are_told_from_colours()
    {
        QFETCH(QString, color);
        QFETCH(bool, grey);
        // The colour is normalised by filter_color first, so the grey test sees the form the
        // filters would write.
        QCOMPARE(is_neutral_color(filter_color(color, QStringLiteral("FALLBACK"))), grey);
    }

    void option_value_escaping_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");
        // Values are wrapped in single quotes, and colons and backslashes inside are escaped with
        // a backslash.
        QTest::newRow("plain") << "Arial"
                               << "'Arial'";
        QTest::newRow("colon and backslash") << "a:b\\c"
                                             << "'a\\:b\\\\c'";
        QTest::newRow("quote") << "It's"
                               << "'It\\'\\''s'";
        // Graph separators need no escape inside the quotes.
        QTest::newRow("separators") << "[a],b;c"
                                    << "'[a],b;c'";
        // Leading and trailing spaces are escaped so that they are kept.
        QTest::newRow("outer spaces kept") << " x "
                                           << "'\\ x\\ '";
        // An empty value becomes an empty quoted pair.
        QTest::newRow("empty") << ""
                               << "''";
    }
    void option_value_escaping()
    {
        QFETCH(QString, value);
        QFETCH(QString, expected);
        QCOMPARE(filter_option_value(value), expected);
    }
};

VESK_TEST_MAIN(TestClipFilters)
#include "test_clip_filters.moc"
