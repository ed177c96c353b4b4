#pragma once
// Duration, size and frame rate of a source, asked of ffprobe. Two flavours with the
// same fields: probe_clip for the editor window, probe_format for the project bin.
// Neither throws nor reports anything beyond the values described below.

#include <QString>

#include <filesystem>
#include <future>

namespace vesk::editor {

// Result of probe_clip: every field is always set; a missing duration is 0.
struct ProbedInfo
{
    double duration;
    int width;
    int height;
    double fps;
};

} // namespace vesk::editor

namespace vesk::media {

using editor::ProbedInfo;

// Result of probe_format: a missing duration is -1.
struct FormatInfo
{
    double duration = -1.0;
    int width = 0;
    int height = 0;
    double fps = 0.0;
};

// The first video stream as ffprobe's csv record
// "width,height[,sample_aspect_ratio],r_frame_rate,avg_frame_rate[,rotation]" gives it,
// as it is shown: the first record when the output repeats it, the average rate when
// the base rate is far above it (variable frame rate), width and height swapped for a
// quarter-turn rotation, and the width of pixels that are not square as they show
// (square_pixel_width in media/graph/source_picture.h: 1440 at 4:3 shows 1920 wide).
struct StreamFields
{
    int width = 0;
    int height = 0;
    double fps = 0.0;
};

// A frame rate field: "30000/1001" -> 29.97..., "0/0" -> 0, "25" -> 25, junk -> 0.
double parse_frame_rate(const QString& field);
// The stream run's output "w,h[,sar],rate[,avg[,rotation]]" (white space around it ignored;
// only the first non-empty line is read); fewer than three
// fields give all zeros, a field that is not a number gives 0 for that field.
StreamFields parse_stream_fields(const QString& text);
// The duration run's output as probe_clip reads it: the number, or 0 when it is none.
double parse_clip_duration(const QString& text);
// The duration run's output as probe_format reads it: the number when it is one and
// greater than 0, else -1.
double parse_format_duration(const QString& text);

// How long each of a probe's two ffprobe runs may take on a first try, its start
// included, before it is killed as hung.
inline constexpr int kProbeRunLimitMs = 8000;

// What one probe of a source came to. `timed_out`: an ffprobe run was still starting or
// running at its limit and was killed, so the values are not the source's. On a busy
// machine the same probe given more time can succeed (see longer_limit_ms); every other
// outcome, a source ffprobe cannot read included, would only come again.
struct ClipProbe
{
    ProbedInfo info{0.0, 0, 0, 0.0};
    bool timed_out = false;
};
struct FormatProbe
{
    FormatInfo info;
    bool timed_out = false;
};

// One probe with `run_limit_ms` for each run; the values as probe_clip and probe_format
// give them. After a run that timed out the other is not started.
ClipProbe probe_clip_once(const std::filesystem::path& source, int run_limit_ms = kProbeRunLimitMs);
FormatProbe probe_format_once(const std::filesystem::path& source,
                              int run_limit_ms = kProbeRunLimitMs);
// probe_format_once on a thread of its own; returns at once.
std::future<FormatProbe> probe_format_once_async(std::filesystem::path source, int run_limit_ms);

// Blocks for up to 16 s. {0, 0, 0, 0} when ffprobe is not on the search path.
ProbedInfo probe_clip(const std::filesystem::path& source);
// Blocks for up to 16 s. {-1, 0, 0, 0} when ffprobe is not on the search path.
FormatInfo probe_format(const std::filesystem::path& source);
// Runs probe_format on a thread of its own and returns at once.
std::future<FormatInfo> probe_format_async(std::filesystem::path source);

} // namespace vesk::media
