#pragma once
// How many video and audio streams each source holds, and how its first video stream
// is turned for display, asked of ffprobe. libmpv numbers the tracks of all files of a
// graph per kind, one file after the other, so the preview needs these counts to name
// each input's tracks; and it turns rotated sources upright in its own filters, as
// ffmpeg does for the render. Cached by path, size and modification time: a source is
// probed once until it changes.

#include "media/graph/source_picture.h"

#include <QByteArray>
#include <QString>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>

namespace vesk::media {

struct StreamCounts
{
    int video = 0; // video streams, cover pictures included (libmpv lists them as video)
    int audio = 0;
    double duration = -1.0; // the container's length in seconds; -1 when unknown
    // The clockwise turn, in whole degrees 0..359, that shows the first video stream
    // upright: its display matrix's rotation (which counts counter-clockwise) as
    // ffmpeg reads it when it turns an input upright. 0 without a display matrix.
    int rotation = 0;
    // True when that display matrix also mirrors the picture (a negative determinant).
    bool mirrored = false;
    // The first video stream's picture, for the graph's colour and size decisions (see
    // media/tools/source_picture_probe.h); nothing when it could not be probed.
    std::optional<vesk::editor::SourcePicture> picture{};
};

// Counts the "video" and "audio" records of ffprobe's
// "-show_entries stream=codec_type:stream_side_data=displaymatrix,rotation:format=duration
// -of csv=p=0" output, reads the first video record's display matrix (a quoted field of
// three lines) and rotation when it has them, and the length from its one number record.
StreamCounts parse_stream_kinds(const QByteArray& ffprobe_output);

// Probes `source`, its picture by a second run when it has video; nothing when ffprobe
// is empty, fails or times out.
std::optional<StreamCounts>
probe_stream_counts(const QString& ffprobe, const std::filesystem::path& source, int timeout_ms);

// Thread-safe cache of probe results.
class StreamCountCache
{
public:
    // The counts of `source`, probing it unless it is cached unchanged. Blocks for one
    // ffprobe run when it probes; nothing when the probe fails (not cached).
    std::optional<StreamCounts> counts(const QString& ffprobe, const std::filesystem::path& source,
                                       int timeout_ms = 5000);

private:
    using Key = std::tuple<std::filesystem::path, std::uintmax_t, long long>;
    std::mutex mutex;
    std::map<Key, StreamCounts> cache;
};

} // namespace vesk::media
