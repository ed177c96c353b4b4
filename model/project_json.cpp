/*
 * Converts a project and each of its records (clips with their effects, transforms and text
 * overlays, tracks) to and from JSON objects, and checks loaded content against the ranges a
 * project can hold. Tables of member pointers drive the plain number and keyframe fields, so the
 * writer, the reader and the range check walk the same keys in the same order. A load runs
 * project_json_problem on the raw object to bound the clip and track counts, then
 * project_content_from_json to build content from defaults, and then project_content_problem,
 * which names the first number out of range. Writers insert every field and readers start from the
 * record's defaults.
 */
#include "model/project_json.h"

#include "model/json_read.h"
#include "model/paths.h"
#include "model/project.h"

#include <QJsonValue>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

namespace vesk::editor {

namespace {

// Pairs a JSON key with a pointer to a member of Record, so one loop can write, read or check a
// field through `record.*member`; a field added to one of the tables below is then handled by all
// of those loops.
template <typename Record, typename Field> struct FieldKey
{
    const char* key;
    Field Record::*member;
};

using EffectNumber = FieldKey<ClipEffects, double>;
using EffectKeyframes = FieldKey<ClipEffects, KeyframeMap>;
using TransformNumber = FieldKey<ClipTransform, double>;
using TransformKeyframes = FieldKey<ClipTransform, KeyframeMap>;

// Plain effect numbers, each written under its key, read back over the default and checked against
// plus or minus kMaxProjectValue; scale_h and ken_burns are not in this table and are handled one
// by one.
const EffectNumber kEffectNumbers[] = {
    {"brightness", &ClipEffects::brightness},
    {"contrast", &ClipEffects::contrast},
    {"saturation", &ClipEffects::saturation},
    {"ken_burns_zoom_to", &ClipEffects::ken_burns_zoom_to},
    {"lift_r", &ClipEffects::lift_r},
    {"lift_g", &ClipEffects::lift_g},
    {"lift_b", &ClipEffects::lift_b},
    {"gamma_r", &ClipEffects::gamma_r},
    {"gamma_g", &ClipEffects::gamma_g},
    {"gamma_b", &ClipEffects::gamma_b},
    {"gain_r", &ClipEffects::gain_r},
    {"gain_g", &ClipEffects::gain_g},
    {"gain_b", &ClipEffects::gain_b},
    {"temperature", &ClipEffects::temperature},
    {"tint", &ClipEffects::tint},
};

// Keyframe maps of the effects, each written as an array of {"t", "v"} objects and checked key by
// key; opacity's keyframes live here even though the opacity number is a transform field.
const EffectKeyframes kEffectKeyframes[] = {
    {"opacity_keyframes", &ClipEffects::opacity_keyframes},
    {"brightness_keyframes", &ClipEffects::brightness_keyframes},
    {"contrast_keyframes", &ClipEffects::contrast_keyframes},
    {"saturation_keyframes", &ClipEffects::saturation_keyframes},
    {"gamma_r_keyframes", &ClipEffects::gamma_r_keyframes},
    {"gamma_g_keyframes", &ClipEffects::gamma_g_keyframes},
    {"gamma_b_keyframes", &ClipEffects::gamma_b_keyframes},
    {"lift_r_keyframes", &ClipEffects::lift_r_keyframes},
    {"lift_g_keyframes", &ClipEffects::lift_g_keyframes},
    {"lift_b_keyframes", &ClipEffects::lift_b_keyframes},
    {"gain_r_keyframes", &ClipEffects::gain_r_keyframes},
    {"gain_g_keyframes", &ClipEffects::gain_g_keyframes},
    {"gain_b_keyframes", &ClipEffects::gain_b_keyframes},
    {"temperature_keyframes", &ClipEffects::temperature_keyframes},
    {"tint_keyframes", &ClipEffects::tint_keyframes},
};

// Plain transform numbers; z_order is an integer and is written and read on its own, outside this
// table.
const TransformNumber kTransformNumbers[] = {
    {"pos_x", &ClipTransform::pos_x},
    {"pos_y", &ClipTransform::pos_y},
    {"scale_x", &ClipTransform::scale_x},
    {"scale_y", &ClipTransform::scale_y},
    {"rotation_deg", &ClipTransform::rotation_deg},
    {"opacity", &ClipTransform::opacity},
};

// The key for rotation_deg's keyframes is "rotation_keyframes", not "rotation_deg_keyframes"; keys
// here must match files already written, so a rename breaks loading of those files.
const TransformKeyframes kTransformKeyframes[] = {
    {"pos_x_keyframes", &ClipTransform::pos_x_keyframes},
    {"pos_y_keyframes", &ClipTransform::pos_y_keyframes},
    {"scale_x_keyframes", &ClipTransform::scale_x_keyframes},
    {"scale_y_keyframes", &ClipTransform::scale_y_keyframes},
    {"rotation_keyframes", &ClipTransform::rotation_keyframes},
};

// QString::fromStdString decodes the bytes as UTF-8, so text fields are stored in the file as
// readable characters.
QString utf8(const std::string& text)
{
    return QString::fromStdString(text);
}

// One number of a record and the range a project can hold it in.
template <typename Record, typename Field> struct Bounded
{
    const char* key;
    Field Record::*member;
    // Inclusive lower bound, in the field's own type.
    Field low;
    // Inclusive upper bound.
    Field high;
};

// Times may be negative down to -kMaxProjectSeconds, but a source frame rate must lie in 0 to
// kMaxProjectFrameRate, so a negative src_fps is refused.
const Bounded<ProjectClip, double> kClipNumbers[] = {
    {"t_in", &ProjectClip::t_in, -kMaxProjectSeconds, kMaxProjectSeconds},
    {"t_out", &ProjectClip::t_out, -kMaxProjectSeconds, kMaxProjectSeconds},
    {"timeline_start", &ProjectClip::timeline_start, -kMaxProjectSeconds, kMaxProjectSeconds},
    {"transition_dur", &ProjectClip::transition_dur, -kMaxProjectSeconds, kMaxProjectSeconds},
    {"src_fps", &ProjectClip::src_fps, 0.0, kMaxProjectFrameRate},
};

// Integer fields are compared through within, which converts them to double.
const Bounded<ProjectClip, int> kClipIntegers[] = {
    {"src_w", &ProjectClip::src_w, -kMaxProjectPictureSide, kMaxProjectPictureSide},
    {"src_h", &ProjectClip::src_h, -kMaxProjectPictureSide, kMaxProjectPictureSide},
};

const Bounded<ClipTextOverlay, int> kTextIntegers[] = {
    {"font_size", &ClipTextOverlay::font_size, -kMaxProjectTextSize, kMaxProjectTextSize},
    {"border_w", &ClipTextOverlay::border_w, -kMaxProjectTextSize, kMaxProjectTextSize},
};

QString number_text(double v)
{
    // Seventeen significant digits show the double as stored: 1e6 prints as "1000000" and 0.1 as
    // "0.10000000000000001", so the message names the exact value that failed.
    return QString::number(v, 'g', 17);
}

QString out_of_range(int clip_index, const QString& what, double value, double low, double high)
{
    // The index is 0-based in the code and shown 1-based; clip index 0 with t_in 2e6 gives: clip 1
    // has "t_in" 2000000, outside what a project can hold (-1000000 to 1000000).
    return QStringLiteral("clip %1 has %2 %3, outside what a project can hold (%4 to %5)")
        .arg(clip_index + 1)
        .arg(what, number_text(value), number_text(low), number_text(high));
}

bool within(double value, double low, double high)
{
    // Both ends inclusive; infinities fail one comparison and NaN fails both, so neither passes.
    return value >= low && value <= high; // false for NaN
}

QString quoted(const char* key)
{
    return QLatin1Char('"') + QLatin1String(key) + QLatin1Char('"');
}

// The first key time or value of the map outside what a project can hold.
QString keyframes_problem(int clip_index, const char* key, const KeyframeMap& map)
{
    // The key time is checked before the value, and the first failing pair decides the message.
    for (const auto& [t, v] : map) {
        if (!within(t, -kMaxProjectSeconds, kMaxProjectSeconds))
            return out_of_range(clip_index, QStringLiteral("a key time in ") + quoted(key), t,
                                -kMaxProjectSeconds, kMaxProjectSeconds);
        if (!within(v, -kMaxProjectValue, kMaxProjectValue))
            return out_of_range(clip_index, QStringLiteral("a key value in ") + quoted(key), v,
                                -kMaxProjectValue, kMaxProjectValue);
    }
    return QString();
}

// Checks run in a fixed order (clip numbers, clip integers, scale_h, text integers, effect and
// transform numbers, then keyframe maps), and the first failure is returned, so a clip with
// several bad values reports only the earliest in that order.
QString clip_problem(int index, const ProjectClip& c)
{
    for (const auto& f : kClipNumbers) {
        if (!within(c.*f.member, f.low, f.high))
            return out_of_range(index, quoted(f.key), c.*f.member, f.low, f.high);
    }
    for (const auto& f : kClipIntegers) {
        if (!within(c.*f.member, f.low, f.high))
            return out_of_range(index, quoted(f.key), c.*f.member, f.low, f.high);
    }
    // scale_h has its own bound, kMaxProjectScaleHeight, and is not in any table, so it is checked
    // by hand.
    if (!within(c.effects.scale_h, -kMaxProjectScaleHeight, kMaxProjectScaleHeight))
        return out_of_range(index, quoted("scale_h"), c.effects.scale_h, -kMaxProjectScaleHeight,
                            kMaxProjectScaleHeight);
    for (const auto& f : kTextIntegers) {
        if (!within(c.text_overlay.*f.member, f.low, f.high))
            return out_of_range(index, quoted(f.key), c.text_overlay.*f.member, f.low, f.high);
    }
    // Effect and transform values: filters and geometry take them as they are.
    std::vector<std::pair<const char*, double>> values;
    // Effect and transform numbers share one bound, so they are gathered into one list and checked
    // by a single loop.
    for (const EffectNumber& f : kEffectNumbers)
        values.emplace_back(f.key, c.effects.*f.member);
    for (const TransformNumber& f : kTransformNumbers)
        values.emplace_back(f.key, c.transform.*f.member);
    for (const auto& [key, value] : values) {
        if (!within(value, -kMaxProjectValue, kMaxProjectValue))
            return out_of_range(index, quoted(key), value, -kMaxProjectValue, kMaxProjectValue);
    }
    // Effect keyframe maps are checked before transform keyframe maps.
    for (const EffectKeyframes& f : kEffectKeyframes) {
        if (QString problem = keyframes_problem(index, f.key, c.effects.*f.member);
            !problem.isEmpty())
            return problem;
    }
    for (const TransformKeyframes& f : kTransformKeyframes) {
        if (QString problem = keyframes_problem(index, f.key, c.transform.*f.member);
            !problem.isEmpty())
            return problem;
    }
    return QString();
}

} // namespace

QJsonArray keyframes_to_json(const KeyframeMap& map)
{
    QJsonArray array;
    // One object per pair, in the map's iteration order.
    for (const auto& [t, v] : map) {
        QJsonObject key;
        key.insert(QStringLiteral("t"), t);
        key.insert(QStringLiteral("v"), v);
        array.append(key);
    }
    return array;
}

KeyframeMap keyframes_from_json(const QJsonArray& array)
{
    KeyframeMap map;
    // A missing "t" or "v" reads as 0: [{"t":1,"v":2},{"v":5}] gives time 1 to 2 and time 0 to 5.
    for (const QJsonValue& element : array) {
        const QJsonObject key = element.toObject();
        map[json_number_or(key, "t", 0.0)] = json_number_or(key, "v", 0.0);
    }
    return map;
}

QJsonObject effects_to_json(const ClipEffects& e)
{
    QJsonObject o;
    for (const EffectNumber& f : kEffectNumbers)
        o.insert(QString::fromLatin1(f.key), e.*f.member);
    o.insert(QStringLiteral("scale_h"), e.scale_h);
    o.insert(QStringLiteral("ken_burns"), e.ken_burns);
    o.insert(QStringLiteral("lut_path"), to_qstring(e.lut_path));
    for (const EffectKeyframes& f : kEffectKeyframes)
        o.insert(QString::fromLatin1(f.key), keyframes_to_json(e.*f.member));
    return o;
}

// Starts from a default ClipEffects, so a missing or mistyped number keeps its default; each
// keyframe map is replaced whole, becoming empty when its array is absent, and lut_path becomes an
// empty path when absent.
ClipEffects effects_from_json(const QJsonObject& o)
{
    ClipEffects e;
    for (const EffectNumber& f : kEffectNumbers)
        e.*f.member = json_number_or(o, f.key, e.*f.member);
    e.scale_h = json_int_or(o, "scale_h", e.scale_h);
    e.ken_burns = json_bool_or(o, "ken_burns", e.ken_burns);
    e.lut_path = to_path(json_string_or(o, "lut_path", QString()));
    for (const EffectKeyframes& f : kEffectKeyframes)
        e.*f.member = keyframes_from_json(json_array_or_empty(o, f.key));
    return e;
}

QJsonObject transform_to_json(const ClipTransform& t)
{
    QJsonObject o;
    for (const TransformNumber& f : kTransformNumbers)
        o.insert(QString::fromLatin1(f.key), t.*f.member);
    o.insert(QStringLiteral("z_order"), t.z_order);
    for (const TransformKeyframes& f : kTransformKeyframes)
        o.insert(QString::fromLatin1(f.key), keyframes_to_json(t.*f.member));
    return o;
}

// Same pattern as effects_from_json: numbers keep their defaults when absent, keyframe maps are
// replaced whole.
ClipTransform transform_from_json(const QJsonObject& o)
{
    ClipTransform t;
    for (const TransformNumber& f : kTransformNumbers)
        t.*f.member = json_number_or(o, f.key, t.*f.member);
    t.z_order = json_int_or(o, "z_order", t.z_order);
    for (const TransformKeyframes& f : kTransformKeyframes)
        t.*f.member = keyframes_from_json(json_array_or_empty(o, f.key));
    return t;
}

QJsonObject text_overlay_to_json(const ClipTextOverlay& t)
{
    QJsonObject o;
    o.insert(QStringLiteral("text"), utf8(t.text));
    o.insert(QStringLiteral("font_family"), utf8(t.font_family));
    o.insert(QStringLiteral("font_size"), t.font_size);
    o.insert(QStringLiteral("color_hex"), utf8(t.color_hex));
    o.insert(QStringLiteral("box_color"), utf8(t.box_color));
    o.insert(QStringLiteral("box_alpha"), t.box_alpha);
    o.insert(QStringLiteral("border_w"), t.border_w);
    return o;
}

ClipTextOverlay text_overlay_from_json(const QJsonObject& o)
{
    // Each field falls back to the default ClipTextOverlay's value when its key is missing.
    ClipTextOverlay t;
    t.text = json_utf8_or(o, "text", t.text);
    t.font_family = json_utf8_or(o, "font_family", t.font_family);
    t.font_size = json_int_or(o, "font_size", t.font_size);
    t.color_hex = json_utf8_or(o, "color_hex", t.color_hex);
    t.box_color = json_utf8_or(o, "box_color", t.box_color);
    t.box_alpha = json_int_or(o, "box_alpha", t.box_alpha);
    t.border_w = json_int_or(o, "border_w", t.border_w);
    return t;
}

// Only the fields inserted here reach the file; waveform_peaks and keyframe_times, for one, are
// never written.
QJsonObject clip_to_json(const ProjectClip& c)
{
    QJsonObject o;
    // Every kind other than ClipKindText is written as "video".
    o.insert(QStringLiteral("kind"),
             c.kind == ClipKindText ? QStringLiteral("text") : QStringLiteral("video"));
    o.insert(QStringLiteral("source"), to_qstring(c.source));
    o.insert(QStringLiteral("t_in"), c.t_in);
    o.insert(QStringLiteral("t_out"), c.t_out);
    o.insert(QStringLiteral("label"), utf8(c.label));
    o.insert(QStringLiteral("effects"), effects_to_json(c.effects));
    o.insert(QStringLiteral("transition_in"), c.transition_in);
    o.insert(QStringLiteral("transition_dur"), c.transition_dur);
    o.insert(QStringLiteral("mute_audio"), c.mute_audio);
    o.insert(QStringLiteral("volume_pct"), c.volume_pct);
    o.insert(QStringLiteral("transform"), transform_to_json(c.transform));
    o.insert(QStringLiteral("text_overlay"), text_overlay_to_json(c.text_overlay));
    o.insert(QStringLiteral("track_idx"), c.track_idx);
    o.insert(QStringLiteral("timeline_start"), c.timeline_start);
    o.insert(QStringLiteral("link_group"), c.link_group);
    o.insert(QStringLiteral("src_w"), c.src_w);
    o.insert(QStringLiteral("src_h"), c.src_h);
    o.insert(QStringLiteral("src_fps"), c.src_fps);
    o.insert(QStringLiteral("trim_mode"), c.trim_mode);
    return o;
}

// Nested objects that are absent are read as empty objects, so effects, transform and text overlay
// come back as their defaults.
ProjectClip clip_from_json(const QJsonObject& o)
{
    ProjectClip c;
    c.kind = json_string_or(o, "kind", QString()) == QLatin1String("text") ? ClipKindText
                                                                           : ClipKindVideo;
    c.source = to_path(json_string_or(o, "source", QString()));
    c.t_in = json_number_or(o, "t_in", c.t_in);
    c.t_out = json_number_or(o, "t_out", c.t_out);
    c.label = json_utf8_or(o, "label", c.label);
    c.effects = effects_from_json(json_object_or_empty(o, "effects"));
    c.transition_in = json_int_or(o, "transition_in", c.transition_in);
    c.transition_dur = json_number_or(o, "transition_dur", c.transition_dur);
    c.mute_audio = json_bool_or(o, "mute_audio", c.mute_audio);
    c.volume_pct = json_int_or(o, "volume_pct", c.volume_pct);
    c.transform = transform_from_json(json_object_or_empty(o, "transform"));
    c.text_overlay = text_overlay_from_json(json_object_or_empty(o, "text_overlay"));
    c.track_idx = json_int_or(o, "track_idx", c.track_idx);
    c.timeline_start = json_number_or(o, "timeline_start", c.timeline_start);
    c.link_group = json_int_or(o, "link_group", c.link_group);
    c.src_w = json_int_or(o, "src_w", c.src_w);
    c.src_h = json_int_or(o, "src_h", c.src_h);
    c.src_fps = json_number_or(o, "src_fps", c.src_fps);
    c.trim_mode = json_int_or(o, "trim_mode", c.trim_mode);
    return c;
}

QJsonObject track_to_json(const Track& t)
{
    QJsonObject o;
    // Every kind other than TrackKindAudio is written as "video".
    o.insert(QStringLiteral("kind"),
             t.kind == TrackKindAudio ? QStringLiteral("audio") : QStringLiteral("video"));
    o.insert(QStringLiteral("name"), utf8(t.name));
    o.insert(QStringLiteral("muted"), t.muted);
    o.insert(QStringLiteral("solo"), t.solo);
    o.insert(QStringLiteral("locked"), t.locked);
    o.insert(QStringLiteral("height_px"), t.height_px);
    o.insert(QStringLiteral("volume_pct"), t.volume_pct);
    return o;
}

Track Track::from_json(const QJsonObject& o)
{
    Track t;
    t.kind = json_string_or(o, "kind", QString()) == QLatin1String("audio") ? TrackKindAudio
                                                                            : TrackKindVideo;
    t.name = json_utf8_or(o, "name", t.name);
    t.muted = json_bool_or(o, "muted", t.muted);
    t.solo = json_bool_or(o, "solo", t.solo);
    t.locked = json_bool_or(o, "locked", t.locked);
    t.height_px = json_int_or(o, "height_px", t.height_px);
    t.volume_pct = json_int_or(o, "volume_pct", t.volume_pct);
    return t;
}

namespace {

// Shared by both project_to_json overloads so a Project and a ProjectContent produce the same
// layout; it always stamps kProjectFileVersion, so a file read in the older layout is saved in the
// current one, and last_link_group is not stored because loading derives it from the clips.
QJsonObject project_json(int canvas_w, int canvas_h, double canvas_fps,
                         const std::string& canvas_color, const std::vector<Track>& track_list,
                         const std::vector<ProjectClip>& clip_list)
{
    QJsonArray tracks;
    for (const Track& t : track_list)
        tracks.append(track_to_json(t));
    QJsonArray clips;
    for (const ProjectClip& c : clip_list)
        clips.append(clip_to_json(c));

    QJsonObject o;
    o.insert(QStringLiteral("version"), kProjectFileVersion);
    o.insert(QStringLiteral("canvas_w"), canvas_w);
    o.insert(QStringLiteral("canvas_h"), canvas_h);
    o.insert(QStringLiteral("canvas_fps"), canvas_fps);
    o.insert(QStringLiteral("canvas_color"), utf8(canvas_color));
    o.insert(QStringLiteral("tracks"), tracks);
    o.insert(QStringLiteral("clips"), clips);
    return o;
}

} // namespace

QJsonObject project_to_json(const Project& p)
{
    return project_json(p.canvas_w, p.canvas_h, p.canvas_fps, p.canvas_color, p.tracks, p.clips);
}

QJsonObject project_to_json(const ProjectContent& c)
{
    return project_json(c.canvas_w, c.canvas_h, c.canvas_fps, c.canvas_color, c.tracks, c.clips);
}

QString project_json_problem(const QJsonObject& o)
{
    // Counts the arrays in the raw JSON before any clip record is built, so an oversized file is
    // refused before memory is spent on records; the track count is checked even for older
    // versions, which ignore the tracks array.
    const int clips = json_array_or_empty(o, "clips").size();
    if (clips > kMaxProjectClips)
        return QStringLiteral("it lists %1 clips; at most %2 are supported")
            .arg(clips)
            .arg(kMaxProjectClips);
    const int tracks = json_array_or_empty(o, "tracks").size();
    if (tracks > kMaxProjectTracks)
        return QStringLiteral("it lists %1 tracks; at most %2 are supported")
            .arg(tracks)
            .arg(kMaxProjectTracks);
    return QString();
}

QString project_content_problem(const ProjectContent& content)
{
    // Stops at the first clip with a problem; later clips are not checked.
    for (size_t i = 0; i < content.clips.size(); ++i) {
        if (QString problem = clip_problem(static_cast<int>(i), content.clips[i]);
            !problem.isEmpty())
            return problem;
    }
    return QString();
}

ProjectContent project_content_from_json(const QJsonObject& o)
{
    ProjectContent p;
    // A file without "version" reads as 1, below kProjectFileVersion, and so takes the older
    // layout.
    const int version = json_int_or(o, "version", 1);
    p.canvas_w = clamp_canvas_width(json_int_or(o, "canvas_w", 1920));
    p.canvas_h = clamp_canvas_height(json_int_or(o, "canvas_h", 1080));
    // Unlike Project::set_canvas, a rate of 0 or below is clamped too, not ignored.
    p.canvas_fps = clamp_canvas_fps(json_number_or(o, "canvas_fps", 30.0));
    // An empty stored colour is read as such, so it is replaced by "black" separately below.
    p.canvas_color = json_utf8_or(o, "canvas_color", "black");
    if (p.canvas_color.empty())
        p.canvas_color = "black";

    const QJsonArray clips = json_array_or_empty(o, "clips");
    // read_project_file runs project_json_problem first, which keeps this count at or below
    // kMaxProjectClips.
    p.clips.reserve(static_cast<size_t>(clips.size()));
    if (version < kProjectFileVersion) {
        // Older layout: one video track, clips end to end in file order, no links.
        double running = 0.0;
        for (const QJsonValue& element : clips) {
            ProjectClip c = clip_from_json(element.toObject());
            c.track_idx = 0;
            c.link_group = 0;
            c.timeline_start = running;
            // A clip whose t_out is below t_in advances the running start by 0: clips (2,5),
            // (10,4), (0,3) start at 0, 3 and 3.
            running += std::max(0.0, c.t_out - c.t_in);
            p.clips.push_back(std::move(c));
        }
    } else {
        // Tracks are read only in the current layout; older files get the default tracks below.
        for (const QJsonValue& element : json_array_or_empty(o, "tracks"))
            p.tracks.push_back(Track::from_json(element.toObject()));
        for (const QJsonValue& element : clips) {
            p.clips.push_back(clip_from_json(element.toObject()));
            // Starts at 0, so a file whose groups are all 0 or negative leaves last_link_group at
            // 0.
            p.last_link_group = std::max(p.last_link_group, p.clips.back().link_group);
        }
        // New groups are numbered on from the largest: a file whose groups reach near
        // the top of the number range is renumbered 1, 2, ... in order of appearance,
        // keeping which clips share a group.
        if (p.last_link_group > kMaxLoadedLinkGroup) {
            // Maps each old positive group to its new number; emplace keeps an existing entry, so
            // every clip of the same group gets the number its first clip got.
            std::map<int, int> renumbered;
            for (ProjectClip& c : p.clips) {
                // Groups 0 and below are left as they are.
                if (c.link_group <= 0)
                    continue;
                const auto it =
                    renumbered.emplace(c.link_group, static_cast<int>(renumbered.size()) + 1).first;
                c.link_group = it->second;
            }
            p.last_link_group = static_cast<int>(renumbered.size());
        }
    }
    // Applies to both layouts, including a current-layout file whose tracks array is empty or
    // missing.
    if (p.tracks.empty())
        p.tracks = default_tracks();
    // Files written before video tracks were kept together may list a video track
    // after an audio one.
    put_video_tracks_first(p.tracks, p.clips);
    return p;
}

} // namespace vesk::editor
