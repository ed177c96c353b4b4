#pragma once
// The multipart form body of the finalize request, and the two media probes the upload
// runs beside its transfer: the video's size (ffprobe) and a JPEG thumbnail (ffmpeg).
// No state; any thread.

#include <QByteArray>
#include <QPair>
#include <QString>
#include <QVector>

#include <atomic>
#include <filesystem>

namespace vesk::upload {

using FormFields = QVector<QPair<QString, QString>>;

// multipart/form-data with one part per field in order and, when both the field name
// and the bytes are non-empty, a "thumb.jpg" image/jpeg file part; then the closing
// boundary line.
QByteArray build_multipart_body(const QString& boundary, const FormFields& fields,
                                const QString& file_field, const QByteArray& file_bytes);

struct Dimensions
{
    int width = 0;
    int height = 0;
};

// ffprobe's "csv=p=0:s=x" answer for width and height: the first line, with empty
// trailing fields dropped ("640x360x" for a clip with a display matrix). Anything but
// two fields gives 0x0; a field that is not a number gives 0.
Dimensions parse_dimensions(const QByteArray& ffprobe_output);

// The two probes give a run killed at its limit (ffprobe or ffmpeg starved by a busy
// machine) a few more runs, each with a longer limit; `stop` becoming true ends that and
// kills a running one.

// Width and height of the first video stream; 0x0 when ffprobe is missing, fails, is
// stopped, runs out of time (10 s for the first run) on every run, or prints nothing usable.
Dimensions probe_dimensions(const std::filesystem::path& clip,
                            const std::atomic<bool>* stop = nullptr);

// Where the thumbnail is grabbed: 1 s for clips of 0.5 s or less (or of unknown
// length), else a quarter in, at least 0.5 s and at most 0.1 s before the end.
double thumbnail_grab_time(double duration_s);

// One frame at most 1280 wide as JPEG bytes; empty when ffmpeg is missing, fails, is
// stopped or runs out of time (15 s for the first run) on every run.
QByteArray make_thumbnail_jpeg(const std::filesystem::path& clip, double duration_s,
                               const std::atomic<bool>* stop = nullptr);

} // namespace vesk::upload
