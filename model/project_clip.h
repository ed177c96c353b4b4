#pragma once
// The plain value records of a project: a clip with its effect, transform and text
// blocks, and a timeline track. Copies share nothing.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

class QJsonObject;

namespace vesk::editor {

// Clip-relative time in seconds -> value. A value holds from its key time until the
// next key; an empty map means the parameter is not animated.
using KeyframeMap = std::map<double, double>;

enum ClipKind : int { ClipKindVideo = 0, ClipKindText = 1 };
enum TrackKind : int { TrackKindVideo = 0, TrackKindAudio = 1 };
enum TrimMode : int { TrimModePrecise = 0, TrimModeKeyframe = 1 };
enum TransitionKind : int {
    TransitionNone = 0,
    TransitionFade = 1,
    TransitionDissolve = 2,
    TransitionWipe = 3,
};

struct ClipEffects
{
    double brightness = 0.0;
    double contrast = 1.0;
    double saturation = 1.0;
    int scale_h = 0; // output height; width follows the aspect ratio; <= 0: no scaling
    bool ken_burns = false;
    double ken_burns_zoom_to = 1.2;
    std::filesystem::path lut_path;
    double lift_r = 0.0, lift_g = 0.0, lift_b = 0.0;
    double gamma_r = 1.0, gamma_g = 1.0, gamma_b = 1.0;
    double gain_r = 1.0, gain_g = 1.0, gain_b = 1.0;
    double temperature = 0.0;
    double tint = 0.0;

    KeyframeMap opacity_keyframes;
    KeyframeMap brightness_keyframes;
    KeyframeMap contrast_keyframes;
    KeyframeMap saturation_keyframes;
    KeyframeMap gamma_r_keyframes;
    KeyframeMap gamma_g_keyframes;
    KeyframeMap gamma_b_keyframes;
    KeyframeMap lift_r_keyframes;
    KeyframeMap lift_g_keyframes;
    KeyframeMap lift_b_keyframes;
    KeyframeMap gain_r_keyframes;
    KeyframeMap gain_g_keyframes;
    KeyframeMap gain_b_keyframes;
    KeyframeMap temperature_keyframes;
    KeyframeMap tint_keyframes;
};

struct ClipTransform
{
    double pos_x = 0.0;
    double pos_y = 0.0;
    double scale_x = 1.0;
    double scale_y = 1.0;
    double rotation_deg = 0.0;
    double opacity = 1.0;
    int z_order = 0; // stored and saved; nothing orders by it
    KeyframeMap pos_x_keyframes;
    KeyframeMap pos_y_keyframes;
    KeyframeMap scale_x_keyframes;
    KeyframeMap scale_y_keyframes;
    KeyframeMap rotation_keyframes;
};

struct ClipTextOverlay
{
    std::string text;
    std::string font_family = "Arial";
    int font_size = 48;
    std::string color_hex = "#FFFFFF";
    std::string box_color; // empty: no box
    int box_alpha = 128;   // 0..255, 255 opaque
    int border_w = 0;
};

struct ProjectClip
{
    int kind = ClipKindVideo;
    std::filesystem::path source;
    double t_in = 0.0;  // seconds into the source
    double t_out = 0.0; // the clip lasts t_out - t_in on the timeline
    std::string label;
    ClipEffects effects;
    int transition_in = TransitionNone;
    double transition_dur = 0.5;
    bool mute_audio = false;
    int volume_pct = 100;
    int track_idx = 0; // may name a track that does not exist: see Project::track_of
    double timeline_start = 0.0;
    int link_group = 0; // 0: not linked
    int trim_mode = TrimModeKeyframe;
    int src_w = 0;
    int src_h = 0;
    double src_fps = 0.0;
    ClipTransform transform;
    ClipTextOverlay text_overlay;
    // Filled at run time from the source, never saved.
    std::vector<float> waveform_peaks;
    std::vector<double> keyframe_times;
};

struct Track
{
    int kind = TrackKindVideo;
    std::string name;
    bool muted = false;
    bool solo = false;
    bool locked = false;
    int height_px = 36;
    int volume_pct = 100;

    // Reads a track object of a project file (see project_json.h).
    static Track from_json(const QJsonObject& o);
};

} // namespace vesk::editor
