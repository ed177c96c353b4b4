/*
 * Tests how projects are read from and written to files: the typed JSON readers, how clips, tracks
 * and keyframes decode from loose or malformed JSON, a save-then-load round trip of every field,
 * and how loading repairs link groups, track order, canvas values and older layouts. Failed loads
 * must leave the project untouched, and failed saves must leave the old file untouched. Helpers in
 * the anonymous namespace build fixtures (a clip and a track with every field off its default, a
 * busy project with undo history). Other helpers render state as strings (dump, whole_state), so
 * comparisons do not rest on the codec under test. Every slot works in one private temporary
 * folder reached through path(), and slots that change process limits or file modes put them back
 * before their checks.
 */
#include "model/json_read.h"
#include "model/paths.h"
#include "model/project.h"
#include "model/project_json.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <new>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vesk::editor;

namespace {

// QJsonDocument::object() gives an empty object when the text is not a JSON object, so a bad
// fixture reads as "every key missing" rather than failing here.
QJsonObject object_of(const QByteArray& json)
{
    return QJsonDocument::fromJson(json).object();
}

// Seventeen significant digits are enough to tell any double from its neighbours, so a value that
// lost its last bit in a round trip, such as 12.0 / 7.0 + 20, prints differently; 'g' still keeps
// short values short, 2.5 as "2.5" and 1e18 as "1e+18".
QString num(double v)
{
    return QString::number(v, 'g', 17);
}

QString keys(const KeyframeMap& map)
{
    QStringList parts;
    for (const auto& [t, v] : map)
        parts << num(t) + QLatin1Char(':') + num(v);
    return parts.join(QLatin1Char(';'));
}

// Every field of a clip, written out independently of the codec under test.
QStringList dump(const ProjectClip& c)
{
    // The list has a fixed order, so two dumps can be compared entry by entry:
    // round_trip_keeps_every_field relies on index i naming the same field in the default dump and
    // in the fixture's dump.
    const ClipEffects& e = c.effects;
    const ClipTransform& t = c.transform;
    const ClipTextOverlay& o = c.text_overlay;
    // Each entry is "name=value", with doubles through num(), so a failing QCOMPARE names the
    // field that differs; waveform_peaks and keyframe_times are left out because the file is not
    // meant to store them, and the tests check those two on their own.
    return {
        QStringLiteral("kind=%1").arg(c.kind),
        QStringLiteral("source=%1").arg(to_qstring(c.source)),
        QStringLiteral("t_in=%1").arg(num(c.t_in)),
        QStringLiteral("t_out=%1").arg(num(c.t_out)),
        QStringLiteral("label=%1").arg(QString::fromStdString(c.label)),
        QStringLiteral("brightness=%1").arg(num(e.brightness)),
        QStringLiteral("contrast=%1").arg(num(e.contrast)),
        QStringLiteral("saturation=%1").arg(num(e.saturation)),
        QStringLiteral("scale_h=%1").arg(e.scale_h),
        QStringLiteral("ken_burns=%1").arg(e.ken_burns),
        QStringLiteral("ken_burns_zoom_to=%1").arg(num(e.ken_burns_zoom_to)),
        QStringLiteral("lut_path=%1").arg(to_qstring(e.lut_path)),
        QStringLiteral("lift=%1,%2,%3").arg(num(e.lift_r), num(e.lift_g), num(e.lift_b)),
        QStringLiteral("gamma=%1,%2,%3").arg(num(e.gamma_r), num(e.gamma_g), num(e.gamma_b)),
        QStringLiteral("gain=%1,%2,%3").arg(num(e.gain_r), num(e.gain_g), num(e.gain_b)),
        QStringLiteral("temperature=%1").arg(num(e.temperature)),
        QStringLiteral("tint=%1").arg(num(e.tint)),
        QStringLiteral("opacity_kf=%1").arg(keys(e.opacity_keyframes)),
        QStringLiteral("brightness_kf=%1").arg(keys(e.brightness_keyframes)),
        QStringLiteral("contrast_kf=%1").arg(keys(e.contrast_keyframes)),
        QStringLiteral("saturation_kf=%1").arg(keys(e.saturation_keyframes)),
        QStringLiteral("gamma_r_kf=%1").arg(keys(e.gamma_r_keyframes)),
        QStringLiteral("gamma_g_kf=%1").arg(keys(e.gamma_g_keyframes)),
        QStringLiteral("gamma_b_kf=%1").arg(keys(e.gamma_b_keyframes)),
        QStringLiteral("lift_r_kf=%1").arg(keys(e.lift_r_keyframes)),
        QStringLiteral("lift_g_kf=%1").arg(keys(e.lift_g_keyframes)),
        QStringLiteral("lift_b_kf=%1").arg(keys(e.lift_b_keyframes)),
        QStringLiteral("gain_r_kf=%1").arg(keys(e.gain_r_keyframes)),
        QStringLiteral("gain_g_kf=%1").arg(keys(e.gain_g_keyframes)),
        QStringLiteral("gain_b_kf=%1").arg(keys(e.gain_b_keyframes)),
        QStringLiteral("temperature_kf=%1").arg(keys(e.temperature_keyframes)),
        QStringLiteral("tint_kf=%1").arg(keys(e.tint_keyframes)),
        QStringLiteral("transition_in=%1").arg(c.transition_in),
        QStringLiteral("transition_dur=%1").arg(num(c.transition_dur)),
        QStringLiteral("mute_audio=%1").arg(c.mute_audio),
        QStringLiteral("volume_pct=%1").arg(c.volume_pct),
        QStringLiteral("track_idx=%1").arg(c.track_idx),
        QStringLiteral("timeline_start=%1").arg(num(c.timeline_start)),
        QStringLiteral("link_group=%1").arg(c.link_group),
        QStringLiteral("trim_mode=%1").arg(c.trim_mode),
        QStringLiteral("src=%1x%2@%3").arg(c.src_w).arg(c.src_h).arg(num(c.src_fps)),
        QStringLiteral("pos=%1,%2").arg(num(t.pos_x), num(t.pos_y)),
        QStringLiteral("scale=%1,%2").arg(num(t.scale_x), num(t.scale_y)),
        QStringLiteral("rotation_deg=%1").arg(num(t.rotation_deg)),
        QStringLiteral("opacity=%1").arg(num(t.opacity)),
        QStringLiteral("z_order=%1").arg(t.z_order),
        QStringLiteral("pos_x_kf=%1").arg(keys(t.pos_x_keyframes)),
        QStringLiteral("pos_y_kf=%1").arg(keys(t.pos_y_keyframes)),
        QStringLiteral("scale_x_kf=%1").arg(keys(t.scale_x_keyframes)),
        QStringLiteral("scale_y_kf=%1").arg(keys(t.scale_y_keyframes)),
        QStringLiteral("rotation_kf=%1").arg(keys(t.rotation_keyframes)),
        QStringLiteral("text=%1").arg(QString::fromStdString(o.text)),
        QStringLiteral("font_family=%1").arg(QString::fromStdString(o.font_family)),
        QStringLiteral("font_size=%1").arg(o.font_size),
        QStringLiteral("color_hex=%1").arg(QString::fromStdString(o.color_hex)),
        QStringLiteral("box_color=%1").arg(QString::fromStdString(o.box_color)),
        QStringLiteral("box_alpha=%1").arg(o.box_alpha),
        QStringLiteral("border_w=%1").arg(o.border_w),
    };
}

// Same scheme for a track's seven fields, compared entry by entry against Track{} and against
// loaded tracks.
QStringList dump(const Track& t)
{
    return {
        QStringLiteral("kind=%1").arg(t.kind),
        QStringLiteral("name=%1").arg(QString::fromStdString(t.name)),
        QStringLiteral("muted=%1").arg(t.muted),
        QStringLiteral("solo=%1").arg(t.solo),
        QStringLiteral("locked=%1").arg(t.locked),
        QStringLiteral("height_px=%1").arg(t.height_px),
        QStringLiteral("volume_pct=%1").arg(t.volume_pct),
    };
}

// A clip with every field away from its default, fractions that are not exact in
// binary, and a source path outside ASCII.
ProjectClip unusual_clip(int n)
{
    // Starts from the defaults and then moves every field that dump() lists away from them;
    // round_trip_keeps_every_field verifies that no entry still equals its default, so a field the
    // codec drops cannot pass unnoticed.
    ProjectClip c;
    c.kind = ClipKindText;
    // The path mixes Latin and Cyrillic letters, a space and a symbol, so conversion through
    // to_path and JSON must keep non-ASCII text; n makes each clip's source distinct.
    c.source = to_path(QStringLiteral("/home/Zoë/Видео/clip %1 ✓.mp4").arg(n));
    // Neither 0.1 nor 12/7 is exact in binary: for n = 1, t_in is 1.1 and t_out is about
    // 22.714285714285715, and a writer that printed fewer digits would change them.
    c.t_in = 0.1 + n;
    c.t_out = 12.0 / 7.0 + 20 + n;
    c.label = "Ü-Boot «" + std::to_string(n) + "»";
    ClipEffects& e = c.effects;
    e.brightness = -0.3;
    e.contrast = 1.7;
    e.saturation = 0.2;
    e.scale_h = 720;
    e.ken_burns = true;
    e.ken_burns_zoom_to = 1.45;
    e.lut_path = to_path(QStringLiteral("/luts/Kodak 2383 – ß.cube"));
    e.lift_r = 0.01, e.lift_g = 0.02, e.lift_b = 0.03;
    e.gamma_r = 1.1, e.gamma_g = 1.2, e.gamma_b = 1.3;
    e.gain_r = 0.9, e.gain_g = 0.8, e.gain_b = 0.7;
    e.temperature = 15.5;
    e.tint = -4.25;
    // Each of the twenty maps gets two keys unlike any other map's: the k-th map holds k/3 at time
    // 0 and -k at time 1/3, so the first is {0: 1/3, 1/3: -1} and the second {0: 2/3, 1/3: -2};
    // values read into the wrong map would show in the dump.
    double base = 0.0;
    for (KeyframeMap* m : {&e.opacity_keyframes,
                           &e.brightness_keyframes,
                           &e.contrast_keyframes,
                           &e.saturation_keyframes,
                           &e.gamma_r_keyframes,
                           &e.gamma_g_keyframes,
                           &e.gamma_b_keyframes,
                           &e.lift_r_keyframes,
                           &e.lift_g_keyframes,
                           &e.lift_b_keyframes,
                           &e.gain_r_keyframes,
                           &e.gain_g_keyframes,
                           &e.gain_b_keyframes,
                           &e.temperature_keyframes,
                           &e.tint_keyframes,
                           &c.transform.pos_x_keyframes,
                           &c.transform.pos_y_keyframes,
                           &c.transform.scale_x_keyframes,
                           &c.transform.scale_y_keyframes,
                           &c.transform.rotation_keyframes}) {
        // Incremented before use, so the first map already starts at 1/3 rather than 0.
        base += 1.0;
        (*m)[0.0] = base / 3.0;
        (*m)[1.0 / 3.0] = -base;
    }
    c.transition_in = TransitionWipe;
    c.transition_dur = 1.25;
    c.mute_audio = true;
    c.volume_pct = 35;
    c.track_idx = 5; // a track that does not exist is kept as stored
    c.timeline_start = 3.3 + n;
    c.link_group = 7 + n;
    c.trim_mode = TrimModePrecise;
    c.src_w = 2560;
    c.src_h = 1440;
    // A repeating fraction, about 29.97002997, so the source rate must survive to the last bit.
    c.src_fps = 30000.0 / 1001.0;
    ClipTransform& t = c.transform;
    // 2/3 is another value that is not exact in binary; the negative position and the z_order
    // below exercise signs.
    t.pos_x = -12.5, t.pos_y = 40.25, t.scale_x = 0.5, t.scale_y = 2.0 / 3.0;
    t.rotation_deg = -90.0, t.opacity = 0.35, t.z_order = -2;
    ClipTextOverlay& o = c.text_overlay;
    // The text holds a newline, double quotes and a character outside the Basic Multilingual
    // Plane, so the writer must escape the first two and encode the third intact.
    o.text = "Grüße\n\"quoted\" 🎮";
    o.font_family = "DejaVu Sans";
    o.font_size = 72;
    o.color_hex = "#FF8800";
    o.box_color = "#000000";
    o.box_alpha = 200;
    o.border_w = 3;
    // Non-empty, so the round trip can show that these run-time values are not written and that a
    // loaded clip has them empty.
    c.waveform_peaks = {0.5f};
    c.keyframe_times = {1.0};
    return c;
}

// Every field away from its Track{} default, which the round-trip test verifies; the name holds a
// non-ASCII symbol.
Track unusual_track()
{
    Track t;
    t.kind = TrackKindAudio;
    t.name = "Musik ♪";
    t.muted = true;
    t.solo = true;
    t.locked = true;
    t.height_px = 80;
    t.volume_pct = 150;
    return t;
}

// A project whose failed load must leave it exactly so.
void make_busy(Project& p)
{
    // The clip and track go through undoable commands, so the project has history that a failed
    // load must keep and a successful load must clear; unusual_clip(1) carries link group 8, and
    // last_link_group is set to 9 above it, so a reset of the counter would show.
    p.set_canvas(1280, 720, 25.0);
    p.set_canvas_color("#123456");
    p.add_clip(unusual_clip(1), QStringLiteral("Import Clip"));
    p.add_track(TrackKindVideo, QStringLiteral("V2"), QStringLiteral("Add Track"));
    p.last_link_group = 9;
}

// The compact JSON is followed by what the JSON does not hold: the link group counter, the undo
// stack's index and count and the top step's text. A failed load must keep every one of them.
QString whole_state(const Project& p)
{
    QString s = QString::fromUtf8(QJsonDocument(project_to_json(p)).toJson(QJsonDocument::Compact));
    return s + QStringLiteral(" group=%1 undo=%2/%3 %4")
                   .arg(p.last_link_group)
                   .arg(p.undo_stack.index())
                   .arg(p.undo_stack.count())
                   .arg(p.undo_stack.undoText());
}

// True only when the file opened and every byte was written; WriteOnly truncates an existing file,
// so a shorter write does not leave old bytes behind.
bool write_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A file that cannot be opened reads as an empty array, the same as an empty file; the callers
// compare against non-empty content, so the two never need telling apart.
QByteArray read_file(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// dir_ is created with the test object and removed with it, so every slot shares one folder; slots
// pick distinct names, and data rows of one slot that reuse a name overwrite the file.
class TestProjectFile : public QObject
{
    Q_OBJECT

    QTemporaryDir dir_;
    // The name may hold a subfolder, as in kind + "/project.veskproj", which the caller must
    // create first.
    QString path(const QString& name) const { return dir_.filePath(name); }

private Q_SLOTS:
    // The reader under test is named by the type column. typed_readers passes the fallbacks -7,
    // -7.5, true and "fb", and every accepted value in these rows differs from its fallback except
    // where the row expects the fallback itself.
    void typed_readers_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QVariant>("expected"); // fallbacks: -7, -7.5, true, "fb"
        QTest::newRow("int") << QByteArray(R"({"k": 42})") << "int" << QVariant(42);
        // A whole number written with a fraction part still reads as an int; only a real fraction
        // such as 1.5 falls back.
        QTest::newRow("int written as 3.0") << QByteArray(R"({"k": 3.0})") << "int" << QVariant(3);
        QTest::newRow("int missing") << QByteArray(R"({"x": 1})") << "int" << QVariant(-7);
        QTest::newRow("int fraction") << QByteArray(R"({"k": 1.5})") << "int" << QVariant(-7);
        QTest::newRow("int max") << QByteArray(R"({"k": 2147483647})") << "int"
                                 << QVariant(2147483647);
        // One above the largest int, so it must fall back rather than wrap around to a negative
        // value.
        QTest::newRow("int above max")
            << QByteArray(R"({"k": 2147483648})") << "int" << QVariant(-7);
        // Written as -2147483647 - 1 because the literal 2147483648 does not fit in int before it
        // is negated.
        QTest::newRow("int min") << QByteArray(R"({"k": -2147483648})") << "int"
                                 << QVariant(int(-2147483647 - 1));
        QTest::newRow("int below min")
            << QByteArray(R"({"k": -2147483649})") << "int" << QVariant(-7);
        QTest::newRow("int huge") << QByteArray(R"({"k": 1e300})") << "int" << QVariant(-7);
        // Strings, null and booleans are never converted to numbers; the int reader takes only
        // JSON numbers.
        QTest::newRow("int string") << QByteArray(R"({"k": "5"})") << "int" << QVariant(-7);
        QTest::newRow("int null") << QByteArray(R"({"k": null})") << "int" << QVariant(-7);
        QTest::newRow("int bool") << QByteArray(R"({"k": true})") << "int" << QVariant(-7);
        QTest::newRow("number fraction")
            << QByteArray(R"({"k": 1.25})") << "number" << QVariant(1.25);
        QTest::newRow("number whole") << QByteArray(R"({"k": 3})") << "number" << QVariant(3.0);
        QTest::newRow("number string")
            << QByteArray(R"({"k": "1.5"})") << "number" << QVariant(-7.5);
        QTest::newRow("number null") << QByteArray(R"({"k": null})") << "number" << QVariant(-7.5);
        QTest::newRow("number missing") << QByteArray("{}") << "number" << QVariant(-7.5);
        QTest::newRow("bool false") << QByteArray(R"({"k": false})") << "bool" << QVariant(false);
        // A number is not taken as a boolean, so 0 gives the fallback true rather than false.
        QTest::newRow("bool as 0") << QByteArray(R"({"k": 0})") << "bool" << QVariant(true);
        QTest::newRow("bool as text")
            << QByteArray(R"({"k": "false"})") << "bool" << QVariant(true);
        QTest::newRow("bool null") << QByteArray(R"({"k": null})") << "bool" << QVariant(true);
        QTest::newRow("string") << QByteArray(R"({"k": "Zoë"})") << "string"
                                << QVariant(QStringLiteral("Zoë"));
        // An empty string is a value, not a missing key, so it comes back as "" and not as "fb".
        QTest::newRow("string empty")
            << QByteArray(R"({"k": ""})") << "string" << QVariant(QString(""));
        QTest::newRow("string number")
            << QByteArray(R"({"k": 5})") << "string" << QVariant(QStringLiteral("fb"));
        QTest::newRow("string null")
            << QByteArray(R"({"k": null})") << "string" << QVariant(QStringLiteral("fb"));
        QTest::newRow("string array")
            << QByteArray(R"({"k": ["a"]})") << "string" << QVariant(QStringLiteral("fb"));
    }
    // The QVariant column is converted to the reader's own type before comparing, so "int written
    // as 3.0" compares 3 with 3 as ints.
    void typed_readers()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, type);
        QFETCH(QVariant, expected);
        const QJsonObject o = object_of(json);
        if (type == QLatin1String("int"))
            QCOMPARE(json_int_or(o, "k", -7), expected.toInt());
        else if (type == QLatin1String("number"))
            QCOMPARE(json_number_or(o, "k", -7.5), expected.toDouble());
        else if (type == QLatin1String("bool"))
            QCOMPARE(json_bool_or(o, "k", true), expected.toBool());
        else
            QCOMPARE(json_string_or(o, "k", QStringLiteral("fb")), expected.toString());
    }

    // The columns hold raw kind numbers: "text" gives clip kind 1 and "audio" gives track kind 1,
    // while any other case, type, spelling or a missing key gives 0 for both.
    void kind_strings_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("clip_kind");
        QTest::addColumn<int>("track_kind");
        QTest::newRow("exact") << QByteArray(R"({"kind": "text"})") << 1 << 0;
        QTest::newRow("audio") << QByteArray(R"({"kind": "audio"})") << 0 << 1;
        QTest::newRow("capital T") << QByteArray(R"({"kind": "Text"})") << 0 << 0;
        QTest::newRow("capital A") << QByteArray(R"({"kind": "Audio"})") << 0 << 0;
        QTest::newRow("upper case") << QByteArray(R"({"kind": "TEXT"})") << 0 << 0;
        QTest::newRow("number") << QByteArray(R"({"kind": 1})") << 0 << 0;
        QTest::newRow("missing") << QByteArray("{}") << 0 << 0;
        QTest::newRow("video") << QByteArray(R"({"kind": "video"})") << 0 << 0;
    }
    // The same object goes through both readers, so each row also checks that one reader's keyword
    // means nothing to the other.
    void kind_strings()
    {
        QFETCH(QByteArray, json);
        const QJsonObject o = object_of(json);
        QTEST(clip_from_json(o).kind, "clip_kind");
        QTEST(Track::from_json(o).kind, "track_kind");
    }

    // Keys are read from "t" and "v" objects. A repeated time keeps the later value, and unordered
    // input comes out sorted. A missing or non-number member reads as 0. Each non-object element
    // becomes a key 0 → 0, so in the row with 7 and null both collapse into one key at time 0
    // beside 2 → 1.
    void keyframe_arrays_data()
    {
        QTest::addColumn<QByteArray>("array");
        QTest::addColumn<QString>("expected");
        QTest::newRow("ascending")
            << QByteArray(R"([{"t": 0, "v": 1}, {"t": 2.5, "v": -1}])") << "0:1;2.5:-1";
        QTest::newRow("repeated time keeps the later")
            << QByteArray(R"([{"t": 1, "v": 2}, {"t": 1, "v": 5}])") << "1:5";
        QTest::newRow("unordered")
            << QByteArray(R"([{"t": 3, "v": 1}, {"t": 1, "v": 2}])") << "1:2;3:1";
        QTest::newRow("missing v") << QByteArray(R"([{"t": 1}])") << "1:0";
        QTest::newRow("t as text") << QByteArray(R"([{"t": "1", "v": 4}])") << "0:4";
        QTest::newRow("non-object element")
            << QByteArray(R"([{"t": 2, "v": 1}, 7, null])") << "0:0;2:1";
        QTest::newRow("empty") << QByteArray("[]") << "";
    }
    void keyframe_arrays()
    {
        QFETCH(QByteArray, array);
        // QJsonDocument::array() gives an empty array when the text is not an array.
        QTEST(keys(keyframes_from_json(QJsonDocument::fromJson(array).array())), "expected");
    }

    void malformed_parts_take_defaults()
    {
        // Every member has the wrong JSON type: effects as a string, transform as an array,
        // text_overlay null, t_in as text, link_group as a fraction and label as a number. Each
        // one falls back, so the whole clip must dump equal to a default clip.
        const ProjectClip clip =
            clip_from_json(object_of(R"({"effects": "bright", "transform": [1, 2],
                                         "text_overlay": null, "t_in": "3",
                                         "link_group": 2.5, "label": 4})"));
        QCOMPARE(dump(clip), dump(ProjectClip{}));
        // Inside effects, a malformed keyframe member must not stop a well-formed sibling such as
        // contrast from being read.
        const ClipEffects effects =
            effects_from_json(object_of(R"({"opacity_keyframes": "x", "contrast": 2})"));
        QVERIFY(effects.opacity_keyframes.empty());
        QCOMPARE(effects.contrast, 2.0);
    }

    // Save then load gives back every field of canvas, tracks and clips; run-time
    // peaks and keyframe times are not stored; last_link_group is the largest group.
    void round_trip_keeps_every_field()
    {
        Project p;
        p.set_canvas(2560, 1440, 29.97);
        p.set_canvas_color("#1A2B3C");
        p.tracks = {Track{}, unusual_track(), unusual_track()};
        p.clips = {unusual_clip(1), unusual_clip(2), ProjectClip{}};
        // The default clip gets group 3. The largest group stored is then unusual_clip(2)'s 7 + 2
        // = 9, above clip 1's 8, which is why the loaded counter is expected to be 9.
        p.clips[2].link_group = 3;

        // The fixture really moves every field away from its default.
        const QStringList defaults = dump(ProjectClip{});
        // Without this check a field the codec drops could still compare equal after the round
        // trip, simply because its value was the default on both sides.
        const QStringList unusual = dump(p.clips[0]);
        for (int i = 0; i < defaults.size(); ++i)
            QVERIFY2(defaults[i] != unusual[i], qPrintable(defaults[i]));
        const QStringList track_defaults = dump(Track{});
        const QStringList track_unusual = dump(p.tracks[1]);
        for (int i = 0; i < track_defaults.size(); ++i)
            QVERIFY2(track_defaults[i] != track_unusual[i], qPrintable(track_defaults[i]));

        // A file name with a space, an umlaut and a symbol, so saving and loading must carry a
        // non-ASCII path.
        const QString file = path(QStringLiteral("Projekt Zoë ✓.veskproj"));
        QString error;
        QVERIFY2(p.save(to_path(file), &error), qPrintable(error));
        // No key or value in the saved bytes mentions waveforms, so the peaks are not stored under
        // any name containing that word.
        QVERIFY(!read_file(file).contains("waveform"));
        // A copy of the content written on its own, as the autosave does on its thread,
        // gives the same file; the copy leaves the run-time peaks behind, the project not.
        const ProjectContent content = p.content();
        // Taking the copy strips the run-time peaks and keyframe times from the copy only; the
        // project keeps them, as the next line shows.
        QVERIFY(content.clips[0].waveform_peaks.empty() && content.clips[0].keyframe_times.empty());
        QVERIFY(!p.clips[0].waveform_peaks.empty() && !p.clips[0].keyframe_times.empty());
        const QString copy = path(QStringLiteral("copy.veskproj"));
        QVERIFY2(write_project_file(to_path(copy), content, &error), qPrintable(error));
        // Byte equality: writing the copy on its own produces exactly what save() produced.
        QCOMPARE(read_file(copy), read_file(file));

        Project q;
        QVERIFY2(q.load(to_path(file), &error), qPrintable(error));
        QCOMPARE(q.canvas_w, 2560);
        QCOMPARE(q.canvas_h, 1440);
        // Compared exactly: a frame rate of 29.97 must survive without rounding.
        QCOMPARE(q.canvas_fps, 29.97);
        QCOMPARE(q.canvas_color, std::string("#1A2B3C"));
        QCOMPARE(q.tracks.size(), p.tracks.size());
        for (size_t i = 0; i < p.tracks.size(); ++i)
            QCOMPARE(dump(q.tracks[i]), dump(p.tracks[i]));
        QCOMPARE(q.clips.size(), p.clips.size());
        for (size_t i = 0; i < p.clips.size(); ++i) {
            // dump() omits the run-time members, so they are checked separately: a loaded clip has
            // none, though p's clips still do.
            QCOMPARE(dump(q.clips[i]), dump(p.clips[i]));
            QVERIFY(q.clips[i].waveform_peaks.empty());
            QVERIFY(q.clips[i].keyframe_times.empty());
        }
        QCOMPARE(q.last_link_group, 9);
    }

    // The rows show how loading treats link groups. Ordinary values are kept. In the rows reaching
    // towards the int limit, the non-zero groups are renumbered from 1 in order of first
    // appearance: 2147483647 → 1, 5 → 2, and 2147483647 again → 1. Group 0 and negative groups are
    // kept as they are. Which clips share a group is preserved either way.
    void link_groups_leave_room_for_new_ones_data()
    {
        QTest::addColumn<QList<int>>("stored");
        QTest::addColumn<QList<int>>("loaded");
        QTest::newRow("ordinary") << QList<int>{3, 0, 3, 7} << QList<int>{3, 0, 3, 7};
        QTest::newRow("largest possible")
            << QList<int>{2147483647, 5, 0, 2147483647} << QList<int>{1, 2, 0, 1};
        QTest::newRow("near the top")
            << QList<int>{2000000000, 2000000001, 2000000000, 9} << QList<int>{1, 2, 1, 3};
        QTest::newRow("negative groups stay")
            << QList<int>{-4, 2147483600, -4, 0} << QList<int>{-4, 1, -4, 0};
    }
    // After load the counter equals the largest loaded group, and a new link takes the next
    // number: in the "largest possible" row the groups become 1, 2, 0, 1, so the relink gives 3
    // instead of overflowing past the int limit.
    void link_groups_leave_room_for_new_ones()
    {
        // Which clips share a group survives; the next link gets a new group above all
        // loaded ones, without overflowing.
        QFETCH(QList<int>, stored);
        QFETCH(QList<int>, loaded);
        QStringList clips;
        // Each stored clip has only a length and a group; everything else takes its default.
        for (const int g : stored)
            clips << QStringLiteral(R"({"t_out": 1, "link_group": %1})").arg(g);
        const QString file = path(QStringLiteral("groups.veskproj"));
        QVERIFY(write_file(
            file,
            QStringLiteral(R"({"version": 2, "clips": [%1]})").arg(clips.join(',')).toUtf8()));
        Project p;
        QVERIFY(p.load(to_path(file)));
        QList<int> groups;
        for (const ProjectClip& c : p.clips)
            groups << c.link_group;
        QCOMPARE(groups, loaded);
        const int largest = *std::max_element(loaded.begin(), loaded.end());
        QCOMPARE(p.last_link_group, largest);
        p.relink_clips(1, 2, QStringLiteral("Link"));
        QCOMPARE(p.clips[1].link_group, largest + 1);
        QCOMPARE(p.clips[2].link_group, largest + 1);
    }

    // Measures the process's data segment from /proc/self/status and lowers the soft data limit to
    // 24 MB above it. If the load reserved a buffer sized for the largest file it accepts, rather
    // than for this small file, the allocation would fail and the load would not succeed.
    void loading_reads_only_what_the_file_holds()
    {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("the address sanitizer's own mappings count against the data limit");
#endif
        // With room for 24 MB more data than the process uses, a small project loads:
        // the read is sized by the file, not by the largest file accepted.
        Project saved;
        saved.clips = {unusual_clip(1)};
        const QString file = path(QStringLiteral("small.veskproj"));
        QVERIFY(saved.save(to_path(file)));
        // Starts at -1, so a status file without a VmData line fails the check below instead of
        // setting a near-zero limit.
        long used_kb = -1;
        {
            QFile status(QStringLiteral("/proc/self/status"));
            QVERIFY(status.open(QIODevice::ReadOnly));
            for (const QByteArray& line : status.readAll().split('\n'))
                if (line.startsWith("VmData:"))
                    used_kb = line.mid(7).trimmed().split(' ').value(0).toLong();
        }
        QVERIFY(used_kb > 0);
        rlimit old{};
        QCOMPARE(getrlimit(RLIMIT_DATA, &old), 0);
        rlimit tight = old;
        // The limit is in bytes: with 200000 kB in use it becomes (200000 + 24576) × 1024 =
        // 229965824 bytes.
        tight.rlim_cur = static_cast<rlim_t>(used_kb + 24 * 1024) * 1024;
        QCOMPARE(setrlimit(RLIMIT_DATA, &tight), 0);
        Project p;
        bool loaded = false;
        // bad_alloc is caught and counted as a failed load, so the old limit is always restored
        // before any check can end the slot; otherwise the tight limit would stay in place for
        // every later test.
        try {
            loaded = p.load(to_path(file));
        } catch (const std::bad_alloc&) {
            loaded = false;
        }
        QCOMPARE(setrlimit(RLIMIT_DATA, &old), 0);
        QVERIFY(loaded);
        QCOMPARE(p.clips.size(), std::size_t(1));
    }

    // A fresh project's first load emits changed once, because its empty stack has no history to
    // clear. After make_busy has added history, a second load clears the stack and replaces the
    // content. The canvas comes back at the saved project's default 1920, not make_busy's 1280.
    // The counter becomes 8, the group of the one saved clip, unusual_clip(1), which is 7 + 1.
    void load_replaces_and_clears_history()
    {
        Project saved;
        saved.clips = {unusual_clip(1)};
        const QString file = path(QStringLiteral("replace.veskproj"));
        QVERIFY(saved.save(to_path(file)));

        Project p;
        QSignalSpy spy(&p, &Project::changed);
        QVERIFY(p.load(to_path(file)));
        QCOMPARE(spy.count(), 1); // an empty stack has nothing to clear

        make_busy(p);
        QVERIFY(p.undo_stack.count() > 0);
        spy.clear();
        QVERIFY(p.load(to_path(file)));
        QCOMPARE(p.undo_stack.count(), 0);
        QCOMPARE(p.clips.size(), size_t(1));
        QCOMPARE(p.canvas_w, 1920);
        QCOMPARE(p.last_link_group, 8);
        // One from clearing the stack's history, one for the new content.
        QCOMPARE(spy.count(), 2);
    }

    // Three ways for a file not to be version 2: no version, version 1, or a 2 written as text,
    // which is not taken as the number 2.
    void older_layout_data()
    {
        QTest::addColumn<QByteArray>("version");
        QTest::newRow("no version") << QByteArray();
        QTest::newRow("version 1") << QByteArray(R"("version": 1,)");
        QTest::newRow("version as text") << QByteArray(R"("version": "2",)");
    }
    void older_layout()
    {
        QFETCH(QByteArray, version);
        // In the older layout the stored tracks, track indices, link groups and start times are
        // ignored. The default V1 and A1 tracks are used, and the clips are laid end to end on
        // track 0. Worked through: 0 → a 5 s clip → 5 → a 2 s clip → 7. The clip whose t_out is
        // below its t_in adds no length, so the last clip also starts at 7.
        const QByteArray json = "{" + version + R"(
            "tracks": [{"kind": "video", "name": "X"}],
            "clips": [
                {"t_in": 0, "t_out": 5, "track_idx": 3, "link_group": 4, "timeline_start": 99},
                {"t_in": 10, "t_out": 12},
                {"t_in": 3, "t_out": 1},
                {"t_in": 1, "t_out": 2}
            ]})";
        const QString file = path(QStringLiteral("old.veskproj"));
        QVERIFY(write_file(file, json));
        Project p;
        QVERIFY(p.load(to_path(file)));
        QCOMPARE(p.tracks.size(), size_t(2));
        QCOMPARE(p.tracks[0].name, std::string("V1"));
        QCOMPARE(p.tracks[0].kind, int(TrackKindVideo));
        QCOMPARE(p.tracks[1].name, std::string("A1"));
        QCOMPARE(p.tracks[1].kind, int(TrackKindAudio));
        QCOMPARE(p.clips.size(), size_t(4));
        const double starts[] = {0, 5, 7, 7};
        for (size_t i = 0; i < 4; ++i) {
            QCOMPARE(p.clips[i].timeline_start, starts[i]);
            QCOMPARE(p.clips[i].track_idx, 0);
            QCOMPARE(p.clips[i].link_group, 0);
        }
        // Every link group was dropped, so the counter is 0.
        QCOMPARE(p.last_link_group, 0);
    }

    void version_2_tracks()
    {
        const QString file = path(QStringLiteral("tracks.veskproj"));
        // An empty tracks array gives the default V1 and A1 tracks, and a clip that is the number
        // 5 becomes a default clip.
        QVERIFY(write_file(file, R"({"version": 2, "tracks": [], "clips": [5]})"));
        Project p;
        QVERIFY(p.load(to_path(file)));
        QCOMPARE(p.tracks.size(), size_t(2));
        QCOMPARE(p.tracks[1].name, std::string("A1"));
        QCOMPARE(p.clips.size(), size_t(1));
        QCOMPARE(dump(p.clips[0]), dump(ProjectClip{})); // a non-object clip loads as defaults

        // No clips this time. The tracks are a named track without a kind (video), an audio track
        // and a plain string; the string becomes a default video track, which moves above the
        // audio one.
        QVERIFY(write_file(file, R"({"version": 2, "tracks": [{"name": "a"}, {"kind": "audio"},
                                     "junk"]})"));
        // Loading into p again replaces the first file's tracks and clips.
        QVERIFY(p.load(to_path(file)));
        QCOMPARE(p.tracks.size(), size_t(3));
        QCOMPARE(p.tracks[0].name, std::string("a"));
        QCOMPARE(dump(p.tracks[1]), dump(Track{})); // a video track: before the audio one
        QCOMPARE(p.tracks[2].kind, int(TrackKindAudio));
    }

    // Files that list a video track after an audio track (written before new video
    // tracks went above the audio tracks) load with the video tracks first, each kind in
    // its stored order. Every clip stays on its track, a clip on no track stays on none,
    // and the next save stores the new order.
    void video_tracks_load_above_audio_tracks_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("loaded");
        QTest::newRow("V2 added last") << "V1 A1 V2" << "V1 V2 A1";
        QTest::newRow("audio first") << "A1 V1" << "V1 A1";
        QTest::newRow("interleaved") << "V1 A1 V2 A2 V3" << "V1 V2 V3 A1 A2";
        QTest::newRow("already in order") << "V1 V2 A1 A2" << "V1 V2 A1 A2";
        QTest::newRow("audio only") << "A1 A2" << "A1 A2";
    }
    // Writes a version 2 file with one clip per track, labelled with its track's name. Track i
    // gets volume 40 + i and is muted when it is an audio track at an odd stored position, so each
    // loaded track's settings can be traced back to where it was stored. A final "none" clip
    // points past every track.
    void video_tracks_load_above_audio_tracks()
    {
        QFETCH(QString, stored);
        QFETCH(QString, loaded);
        QJsonArray tracks;
        QJsonArray clips;
        const QStringList names = stored.split(QLatin1Char(' '));
        for (int i = 0; i < names.size(); ++i) {
            const bool audio = names[i].startsWith(QLatin1Char('A'));
            tracks.append(QJsonObject{{"kind", audio ? "audio" : "video"},
                                      {"name", names[i]},
                                      {"volume_pct", 40 + i},
                                      {"muted", audio && i % 2 == 1}});
            clips.append(QJsonObject{{"label", names[i]},
                                     {"source", "/clips/game.mp4"},
                                     {"t_in", 0},
                                     {"t_out", 3},
                                     {"track_idx", i},
                                     {"timeline_start", 2.0 * i}});
        }
        // Its index lies three past the last track. It must keep that index rather than be
        // remapped onto a real track when the tracks are reordered.
        clips.append(QJsonObject{{"label", "none"}, {"t_out", 1}, {"track_idx", names.size() + 3}});
        const QString file = path(QStringLiteral("older tracks.veskproj"));
        QVERIFY(write_file(file, QJsonDocument(QJsonObject{{"version", 2},
                                                           {"tracks", tracks},
                                                           {"clips", clips}})
                                     .toJson()));
        Project p;
        QVERIFY(p.load(to_path(file)));

        QStringList shown;
        for (const Track& t : p.tracks)
            shown << QString::fromStdString(t.name);
        QCOMPARE(shown.join(QLatin1Char(' ')), loaded);
        for (const Track& t : p.tracks) {
            // Each track keeps its own settings.
            const int stored_at = static_cast<int>(names.indexOf(QString::fromStdString(t.name)));
            QCOMPARE(t.volume_pct, 40 + stored_at);
            QCOMPARE(t.muted, t.kind == TrackKindAudio && stored_at % 2 == 1);
        }
        QCOMPARE(p.clip_count(), names.size() + 1);
        for (const ProjectClip& c : p.clips) {
            const Track* on = p.track_of(c);
            QCOMPARE(QString::fromStdString(on ? on->name : "none"),
                     QString::fromStdString(c.label));
        }
        // For "V1 A1 V2" that is 3 + 3 = 6, unchanged by the reorder.
        QCOMPARE(p.clips.back().track_idx, static_cast<int>(names.size()) + 3);

        // Saved and loaded again: the same order, nothing moves a second time.
        const QString again = path(QStringLiteral("saved again.veskproj"));
        QVERIFY(p.save(to_path(again)));
        Project q;
        QVERIFY(q.load(to_path(again)));
        // A second save and load gives identical JSON, so loading an already ordered file moves
        // nothing.
        QCOMPARE(QJsonDocument(project_to_json(q)).toJson(),
                 QJsonDocument(project_to_json(p)).toJson());
    }

    // The rows show the limits. Odd sizes are raised to the next even number (1921 → 1922, 721 →
    // 722). Width is held to 16..7680 and height to 16..4320, and a width with a fraction falls
    // back to 1920. A rate of zero or below becomes 1, one above 240 becomes 240, and a rate
    // written as text falls back to 30. An empty colour becomes "black".
    void canvas_on_load_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::addColumn<double>("fps");
        QTest::addColumn<QString>("colour");
        QTest::newRow("defaults") << QByteArray("{}") << 1920 << 1080 << 30.0 << "black";
        QTest::newRow("odd raised") << QByteArray(R"({"canvas_w": 1921, "canvas_h": 721})") << 1922
                                    << 722 << 30.0 << "black";
        QTest::newRow("too large") << QByteArray(R"({"canvas_w": 9000, "canvas_h": 9000})") << 7680
                                   << 4320 << 30.0 << "black";
        QTest::newRow("too small")
            << QByteArray(R"({"canvas_w": 3, "canvas_h": -40})") << 16 << 16 << 30.0 << "black";
        QTest::newRow("fraction is not whole")
            << QByteArray(R"({"canvas_w": 1920.5})") << 1920 << 1080 << 30.0 << "black";
        QTest::newRow("zero rate")
            << QByteArray(R"({"canvas_fps": 0})") << 1920 << 1080 << 1.0 << "black";
        QTest::newRow("negative rate")
            << QByteArray(R"({"canvas_fps": -25})") << 1920 << 1080 << 1.0 << "black";
        QTest::newRow("rate too high")
            << QByteArray(R"({"canvas_fps": 500})") << 1920 << 1080 << 240.0 << "black";
        QTest::newRow("rate as text")
            << QByteArray(R"({"canvas_fps": "60"})") << 1920 << 1080 << 30.0 << "black";
        QTest::newRow("empty colour")
            << QByteArray(R"({"canvas_color": ""})") << 1920 << 1080 << 30.0 << "black";
        QTest::newRow("colour") << QByteArray(R"({"canvas_color": "white"})") << 1920 << 1080
                                << 30.0 << "white";
    }
    void canvas_on_load()
    {
        QFETCH(QByteArray, json);
        const QString file = path(QStringLiteral("canvas.veskproj"));
        // Every row overwrites the same file; the whole file is the canvas object, with no version
        // or clips.
        QVERIFY(write_file(file, json));
        Project p;
        QVERIFY(p.load(to_path(file)));
        QTEST(p.canvas_w, "w");
        QTEST(p.canvas_h, "h");
        QTEST(p.canvas_fps, "fps");
        QTEST(QString::fromStdString(p.canvas_color), "colour");
    }

    // Whatever is wrong with the file, a failed load says why and changes nothing.
    void failed_load_changes_nothing_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("missing file") << "missing";
        QTest::newRow("folder") << "folder";
        QTest::newRow("empty file") << "empty";
        QTest::newRow("top-level array") << "array";
        QTest::newRow("top-level number") << "number";
        QTest::newRow("not JSON") << "text";
        QTest::newRow("truncated JSON") << "truncated";
        QTest::newRow("renamed video") << "video";
        QTest::newRow("huge file") << "huge";
        QTest::newRow("endless device") << "device";
        QTest::newRow("too many clips") << "clips";
        QTest::newRow("too many tracks") << "tracks";
        // Numbers beyond what a project can hold, in the second clip: "range:" and the
        // clip's members, then " | " and what the message names.
        QTest::newRow("timeline_start 2^53 + 1")
            << R"(range:"timeline_start": 9007199254740993 | clip 2 has "timeline_start" 9007199254740992)";
        QTest::newRow("t_out 1e300") << R"(range:"t_out": 1e300 | "t_out" 1.0000000000000001e+300)";
        QTest::newRow("negative t_in")
            << R"(range:"t_in": -2000000 | "t_in" -2000000, outside what a project can hold (-1000000 to 1000000))";
        QTest::newRow("source 100000 wide") << R"(range:"src_w": 100000 | "src_w" 100000)";
        QTest::newRow("source rate 1e9") << R"(range:"src_fps": 1e9 | "src_fps" 1000000000)";
        QTest::newRow("scaled height 2^31 - 1")
            << R"(range:"effects": {"scale_h": 2147483647} | "scale_h" 2147483647)";
        QTest::newRow("font size 2^31 - 1")
            << R"(range:"text_overlay": {"font_size": 2147483647} | "font_size" 2147483647)";
        QTest::newRow("scale 1e20") << R"(range:"transform": {"scale_x": 1e20} | "scale_x" 1e+20)";
        QTest::newRow("key time 1e18")
            << R"(range:"effects": {"opacity_keyframes": [{"t": 1e18, "v": 1}]} | a key time in "opacity_keyframes" 1e+18)";
        QTest::newRow("key value -1e300")
            << R"(range:"transform": {"rotation_keyframes": [{"t": 1, "v": -1e300}]} | a key value in "rotation_keyframes")";
    }
    void failed_load_changes_nothing()
    {
        QFETCH(QString, kind);
        // Most kinds write to a file named after them. The folder and device kinds point at
        // something that is not a regular file, and the range rows use one shared file.
        QString file = path(QStringLiteral("bad-") + kind + QStringLiteral(".veskproj"));
        if (kind == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(file));
        } else if (kind == QLatin1String("empty")) {
            QVERIFY(write_file(file, QByteArray()));
        } else if (kind == QLatin1String("array")) {
            QVERIFY(write_file(file, "[]"));
        } else if (kind == QLatin1String("number")) {
            QVERIFY(write_file(file, "42"));
        } else if (kind == QLatin1String("text")) {
            QVERIFY(write_file(file, "this is not a project"));
        } else if (kind == QLatin1String("truncated")) {
            QVERIFY(write_file(file, R"({"version": 2, "clips": [{"t_in": 1)"));
        } else if (kind == QLatin1String("video")) {
            // Binary bytes that are not JSON, given with an explicit length of 32 because the
            // literal holds zero bytes that would otherwise end it early, followed by 4096 filler
            // bytes.
            QByteArray mp4("\x00\x00\x00\x20"
                           "ftypisom\x00\x00\x02\x00isomiso2avc1mp41",
                           32);
            mp4 += QByteArray(4096, '\xAB');
            QVERIFY(write_file(file, mp4));
        } else if (kind == QLatin1String("huge")) {
            // A sparse file of 2 GB: refused without being read into memory.
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(f.write("{\"clips\": [") > 0);
            // The short JSON prefix is stretched to 2 × 1024³ = 2147483648 bytes; the product is
            // computed in qint64 because it does not fit in int.
            QVERIFY(f.resize(qint64(2) * 1024 * 1024 * 1024));
        } else if (kind == QLatin1String("clips") || kind == QLatin1String("tracks")) {
            // Small on disk, but each element would become a whole clip or track.
            const int count =
                (kind == QLatin1String("clips") ? kMaxProjectClips : kMaxProjectTracks) + 1;
            QByteArray json = "{\"version\": 2, \"" + kind.toLatin1() + "\": [0";
            for (int i = 1; i < count; ++i)
                json += ",0";
            QVERIFY(write_file(file, json + "]}"));
        } else if (kind == QLatin1String("device")) {
            // A device whose reads never end, so a load that read until end of file would never
            // finish.
            file = QStringLiteral("/dev/zero");
        } else if (kind.startsWith(QLatin1String("range:"))) {
            // For the "t_out 1e300" row, parts[0] is "t_out": 1e300, which goes into the second
            // clip, and parts[1] is "t_out" 1.0000000000000001e+300, the text the error message
            // must contain.
            const QStringList parts = kind.mid(6).split(QStringLiteral(" | "));
            file = path(QStringLiteral("bad-range.veskproj"));
            // The first clip is valid, so the message must blame clip 2, which the check below
            // requires.
            QVERIFY(write_file(file, "{\"version\": 2, \"clips\": [{\"t_out\": 2}, {" +
                                         parts[0].toUtf8() + "}]}"));
            // Only the range rows yield text with a double quote, so the message check that
            // follows applies to them and not to the plain kinds.
            kind = parts[1]; // what the error names
        }

        Project p;
        // The busy project holds canvas, a clip, an extra track, undo history and a raised
        // counter, and whole_state covers all of them.
        make_busy(p);
        const QString before = whole_state(p);
        QSignalSpy spy(&p, &Project::changed);
        QString error;
        QVERIFY(!p.load(to_path(file), &error));
        QVERIFY(!error.isEmpty());
        if (kind.contains(QLatin1Char('"')))
            QVERIFY2(error.contains(kind) && error.contains(QLatin1String("clip 2 has ")),
                     qPrintable(error));
        QCOMPARE(whole_state(p), before);
        // A failed load must not emit changed at all, not even a change followed by a restore.
        QCOMPARE(spy.count(), 0);
    }

    void save_replaces_the_file_whole()
    {
        const QString file = path(QStringLiteral("replace-me.veskproj"));
        // 100000 bytes that are not JSON. The save writes a far smaller file, so if only the start
        // of the old content were overwritten, trailing 'x' bytes would remain and the load below
        // would fail.
        QVERIFY(write_file(file, QByteArray(100000, 'x')));
        Project p;
        QVERIFY(p.save(to_path(file)));
        Project q;
        QVERIFY(q.load(to_path(file)));
        // No temporary files are left next to it.
        QCOMPARE(QDir(dir_.path()).entryList({QStringLiteral("replace-me*")}, QDir::Files).size(),
                 1);
    }

    void save_failure_keeps_the_old_file_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("missing folder") << "missing";
        QTest::newRow("a folder has the name") << "folder";
        QTest::newRow("read-only folder") << "readonly";
        QTest::newRow("disk full") << "full";
        QTest::newRow("write-protected file (0444)") << "protected";
    }
    // Each kind gets its own subfolder, so the file count at the end sees only what that case left
    // behind.
    void save_failure_keeps_the_old_file()
    {
        QFETCH(QString, kind);
        Project p;
        p.clips = {unusual_clip(1), unusual_clip(2)};
        QString file = path(kind + QStringLiteral("/project.veskproj"));
        const QByteArray old_content = R"({"version": 2, "clips": []})";
        QVERIFY(QDir().mkpath(path(kind)));
        // The missing case saves somewhere else entirely, and the folder case puts a folder where
        // the file would go, so neither has an old file to keep.
        if (kind != QLatin1String("missing") && kind != QLatin1String("folder"))
            QVERIFY(write_file(file, old_content));

        QString error;
        bool saved = true;
        if (kind == QLatin1String("missing")) {
            // Neither "no" nor any folder below it exists, and the save must not create them.
            saved = p.save(to_path(path(QStringLiteral("no/such/folder/p.veskproj"))), &error);
        } else if (kind == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(file));
            saved = p.save(to_path(file), &error);
            // The folder standing in the file's place must still be a folder after the failed
            // save.
            QVERIFY(QFileInfo(file).isDir());
        } else if (kind == QLatin1String("protected")) {
            // Refused for root as well: the file's mode says no one is to write it.
            QVERIFY(::chmod(QFile::encodeName(file).constData(), 0444) == 0);
            saved = p.save(to_path(file), &error);
            // The mode must still be 0444 afterwards: the save must not have made the file
            // writable to get past it.
            QVERIFY(QFileInfo(file).permissions() & QFileDevice::ReadOwner);
            QVERIFY(!(QFileInfo(file).permissions() & QFileDevice::WriteOwner));
        } else if (kind == QLatin1String("readonly")) {
            // Root is not bound by the folder's mode, so the save would succeed and the case would
            // prove nothing.
            if (geteuid() == 0)
                QSKIP("file permissions do not bind root");
            // With mode 0500 the owner can list and enter the folder but cannot create files, so
            // nothing new can be written next to the target. The folder is set back to 0700 right
            // after the save, so the temporary folder can still be removed.
            QVERIFY(::chmod(QFile::encodeName(path(kind)).constData(), 0500) == 0);
            saved = p.save(to_path(file), &error);
            ::chmod(QFile::encodeName(path(kind)).constData(), 0700);
        } else {
            // The file-size limit fails writes the way a full disk does.
            std::signal(SIGXFSZ, SIG_IGN);
            // SIGXFSZ was set to be ignored just above, so a write past the file-size limit
            // returns an error instead of ending the process.
            rlimit old_limit{};
            QVERIFY(getrlimit(RLIMIT_FSIZE, &old_limit) == 0);
            rlimit small = old_limit;
            small.rlim_cur = 512; // far below the size of this project
            QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
            // The limit is restored right after the save, before any check below can end the slot.
            saved = p.save(to_path(file), &error);
            setrlimit(RLIMIT_FSIZE, &old_limit);
        }
        QVERIFY(!saved);
        QVERIFY(!error.isEmpty());
        // The old file must keep its bytes exactly, not be truncated or partly rewritten.
        if (kind != QLatin1String("missing") && kind != QLatin1String("folder"))
            QCOMPARE(read_file(file), old_content);
        // Exactly one file is left where an old file existed, so no temporary file is left behind.
        // In the missing case the subfolder made above is empty because the save aimed elsewhere,
        // and in the folder case the file's name is taken by a folder.
        QCOMPARE(QDir(path(kind)).entryList(QDir::Files).size(),
                 kind == QLatin1String("folder") || kind == QLatin1String("missing") ? 0 : 1);
    }

    // Something that is not a regular file (a device, a pipe) is never swapped for a
    // file. A pipe stands in for /dev/full here: a test that could replace a real
    // device node when run as root is not worth the risk.
    void save_to_a_special_file_fails()
    {
        const QString fifo = path(QStringLiteral("pipe.veskproj"));
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        Project p;
        QString error;
        // The save must fail with a message, and the stat below checks that the path is still a
        // pipe and has not been turned into a regular file.
        QVERIFY(!p.save(to_path(fifo), &error));
        QVERIFY(!error.isEmpty());
        struct stat st
        {};
        QVERIFY(::stat(QFile::encodeName(fifo).constData(), &st) == 0);
        QVERIFY(S_ISFIFO(st.st_mode));
    }
};

VESK_TEST_MAIN(TestProjectFile)
#include "test_project_file.moc"
