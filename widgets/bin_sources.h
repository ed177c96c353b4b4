#pragma once
// What the project bin derives from the clips: the ordered list of distinct sources,
// how a probe's result is written into the clips of one source, and which clips still
// lack their source's waveform.

#include "media/tools/source_probe.h"
#include "model/project_clip.h"

#include <filesystem>
#include <functional>
#include <vector>

namespace vesk::editor {

// The out point an imported clip gets until its source has been probed.
constexpr double kPlaceholderOut = 60.0;

// The non-empty sources of the clips, each once, in the order of its first clip.
std::vector<std::filesystem::path> distinct_sources(const std::vector<ProjectClip>& clips);

// True when a clip uses `source`.
bool uses_source(const std::vector<ProjectClip>& clips, const std::filesystem::path& source);

// Brings `texts` to each clip's source as text, in clip order (the text of an empty path
// for clips without one); true when it held anything else. Equal texts always give equal
// distinct sources, and comparing them costs far less than distinct_sources, which
// compares paths element by element.
bool update_source_texts(const std::vector<ProjectClip>& clips,
                         std::vector<std::filesystem::path::string_type>& texts);

// Writes a format probe of `source` into every clip of that source: size and frame rate
// always; the duration (when known) only as the out point of clips still at the
// placeholder, so a trim made while the probe ran is kept. A clip whose in point lies at
// or past the real end is pulled back to max(0, duration - 0.05). True when a clip matched.
bool apply_format_to_clips(std::vector<ProjectClip>& clips, const std::filesystem::path& source,
                           const media::FormatInfo& info);

// Writes a source's freshly extracted waveform peaks (empty when it has no sound) into
// every media clip of that source. True when a clip matched.
bool apply_peaks_to_clips(std::vector<ProjectClip>& clips, const std::filesystem::path& source,
                          const std::vector<float>& peaks);

// Gives every media clip without waveform peaks the peaks `peaks_of` gives for its
// source (null while they are not known). Text clips have no waveform. True when a clip
// got peaks.
bool fill_known_peaks(
    std::vector<ProjectClip>& clips,
    const std::function<const std::vector<float>*(const std::filesystem::path&)>& peaks_of);

} // namespace vesk::editor
