#pragma once
// The pure parts of a single-clip export: ffmpeg's command line for a request, and the
// readers of ffmpeg's "-progress" and error output.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <optional>

namespace vesk::media {

struct ExportRequest
{
    std::filesystem::path source;
    std::filesystem::path output;
    double t_in = 0.0;     // source seconds
    double t_out = 0.0;    // source seconds
    int trim_mode = 1;     // 1: stream copy cut at keyframes; anything else: precise re-encode
    int target_fps = 0;    // 0: unchanged (precise only)
    int target_height = 0; // 0: unchanged (precise only)
    bool mute = false;
    int volume_pct = 100; // precise only; 0 or less, and 100, leave the level alone
};

// Either the arguments for ffmpeg or, when the request cannot be exported, the reason.
struct ExportCommand
{
    QStringList args;
    QString error; // not empty: refused
};

// The range check and the mode's arguments; does not look at the file system.
ExportCommand build_export_command(const ExportRequest& request);

// Splits `chunk` into lines, prepending what `pending` held from the last read and
// keeping an unfinished last line in `pending` for the next one. Empty lines are dropped.
QList<QByteArray> take_lines(QByteArray& pending, const QByteArray& chunk);

// The exported fraction in [0, 1] that an "out_time_ms=<microseconds>" line gives for a
// range of `duration` seconds; nothing for other lines or a duration of 0 or less.
std::optional<double> progress_fraction(const QString& line, double duration);

// The count of a "frame=<n>" progress line; nothing for other lines.
std::optional<qint64> progress_frame_count(const QString& line);

// Appends `line`, trimmed, to `tail` and drops the oldest lines beyond `max_lines`.
void append_tail_line(QStringList& tail, const QString& line, int max_lines = 40);

} // namespace vesk::media
