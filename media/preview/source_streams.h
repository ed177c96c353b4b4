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

#include <atomic>
#include <filesystem>
#include <future>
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
    // The container's first time stamp in seconds, which ffmpeg's input seek counts
    // from (a transport stream's often lies past 1 s); 0 when unknown.
    double start_time = 0.0;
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
// "-show_entries stream=codec_type:stream_side_data=displaymatrix,rotation:format=duration,
// start_time -of csv=p=0" output, reads the first video record's display matrix (a quoted
// field of three lines) and rotation when it has them, and the start time and length from
// its format record, which ffprobe prints in that order whatever the order asked (a
// record of one number is the length alone).
StreamCounts parse_stream_kinds(const QByteArray& ffprobe_output);

// Probes `source` with `timeout_ms` for ffprobe, its start included, and its picture by a
// second run that goes alongside (its result kept when the source has video); nothing
// when ffprobe is empty, fails or times out. With `stop` given, a run killed at its limit
// (a busy machine) is run again with a longer limit (longer_limit_ms), three more times
// at most, until it ends or `stop` becomes true, which also kills a running one.
std::optional<StreamCounts> probe_stream_counts(const QString& ffprobe,
                                                const std::filesystem::path& source, int timeout_ms,
                                                const std::atomic<bool>* stop = nullptr);

// Thread-safe cache of probe results.
class StreamCountCache
{
public:
    // The counts of `source`, probing it unless it is cached unchanged. Blocks for one
    // ffprobe run when it probes; nothing when the probe fails (not cached). A caller
    // that asks while another thread probes the same file waits for that run and takes
    // its result, so a file is never probed twice at once.
    // A run is given up when `stop` is set (the builder is going away).
    std::optional<StreamCounts> counts(const QString& ffprobe, const std::filesystem::path& source,
                                       int timeout_ms = 5000,
                                       const std::atomic<bool>* stop = nullptr);
    // The counts of `source` when they are cached for it unchanged; never probes.
    std::optional<StreamCounts> cached(const std::filesystem::path& source);

private:
    using Key = std::tuple<std::filesystem::path, std::uintmax_t, long long>;
    // The cache key of `source` (its path, size and modification time); nothing when
    // the file cannot be read.
    static std::optional<Key> key_of(const std::filesystem::path& source);
    using Result = std::shared_future<std::optional<StreamCounts>>;
    std::mutex mutex;
    std::map<Key, StreamCounts> cache;
    std::map<Key, Result> running;
};

} // namespace vesk::media
