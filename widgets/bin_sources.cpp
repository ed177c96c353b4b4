/*
 * Derives the project bin's view of the clip list and writes probe results back into it.
 * distinct_sources, uses_source and update_source_texts only read the clips.
 * apply_format_to_clips, apply_peaks_to_clips and fill_known_peaks walk every clip, match it by
 * source path, and return whether any clip was touched.
 */
#include "widgets/bin_sources.h"

#include <algorithm>
#include <unordered_set>

namespace vesk::editor {

namespace fs = std::filesystem;

namespace {
// fs::hash_value gives equal hashes for paths that compare equal, which is the equality the
// unordered_set uses.
struct PathHash
{
    size_t operator()(const fs::path& p) const { return fs::hash_value(p); }
};
} // namespace

std::vector<fs::path> distinct_sources(const std::vector<ProjectClip>& clips)
{
    std::vector<fs::path> out;
    std::unordered_set<fs::path, PathHash> seen;
    for (const ProjectClip& c : clips) {
        if (c.source.empty())
            continue;
        // insert's second member is false for a path already seen, so sources a, b, a give a, b in
        // first-clip order.
        if (seen.insert(c.source).second)
            out.push_back(c.source);
    }
    return out;
}

bool uses_source(const std::vector<ProjectClip>& clips, const fs::path& source)
{
    return std::any_of(clips.begin(), clips.end(),
                       [&source](const ProjectClip& c) { return c.source == source; });
}

bool update_source_texts(const std::vector<ProjectClip>& clips,
                         std::vector<fs::path::string_type>& texts)
{
    // A size difference counts as a change on its own: three texts for two clips report true even
    // when the first two still match.
    bool changed = texts.size() != clips.size();
    texts.resize(clips.size());
    for (std::size_t i = 0; i < clips.size(); ++i) {
        if (texts[i] != clips[i].source.native()) {
            texts[i] = clips[i].source.native();
            changed = true;
        }
    }
    return changed;
}

bool apply_format_to_clips(std::vector<ProjectClip>& clips, const fs::path& source,
                           const media::FormatInfo& info)
{
    bool matched = false;
    for (ProjectClip& c : clips) {
        if (c.source != source)
            continue;
        matched = true;
        // A zero duration leaves the out point as it is, and so does a clip trimmed away from
        // exactly kPlaceholderOut.
        if (info.duration > 0 && c.t_out == kPlaceholderOut) {
            c.t_out = info.duration;
            // For example, in point 40 with a 30 s probe gives out 30 and in 29.95.
            if (c.t_out <= c.t_in)
                c.t_in = std::max(0.0, info.duration - 0.05);
        }
        c.src_w = info.width;
        c.src_h = info.height;
        c.src_fps = info.fps;
    }
    return matched;
}

bool apply_peaks_to_clips(std::vector<ProjectClip>& clips, const fs::path& source,
                          const std::vector<float>& peaks)
{
    bool matched = false;
    for (ProjectClip& c : clips) {
        // Text clips are skipped even when their source matches.
        if (c.kind != ClipKindText && c.source == source) {
            c.waveform_peaks = peaks;
            matched = true;
        }
    }
    return matched;
}

bool fill_known_peaks(std::vector<ProjectClip>& clips,
                      const std::function<const std::vector<float>*(const fs::path&)>& peaks_of)
{
    bool filled = false;
    for (ProjectClip& c : clips) {
        // Peaks a clip already holds are kept; an empty vector from the lookup is treated like
        // null.
        if (c.kind == ClipKindText || c.source.empty() || !c.waveform_peaks.empty())
            continue;
        const std::vector<float>* peaks = peaks_of(c.source);
        if (peaks && !peaks->empty()) {
            c.waveform_peaks = *peaks;
            filled = true;
        }
    }
    return filled;
}

} // namespace vesk::editor
