#pragma once
// Small media files made at test time with ffmpeg's lavfi sources, and a way to run
// ffmpeg/ffprobe from tests.

#include <QString>
#include <QStringList>

#include <optional>

namespace vesk::test {

struct ToolRun
{
    int exit_code = -1; // -1: did not start or timed out
    QByteArray out;
    QByteArray err;
};

// Runs a program with an argument list (no shell), waiting at most timeout_ms; in
// `working_dir` when one is given.
ToolRun run_tool(const QString& program, const QStringList& args, int timeout_ms = 60000,
                 const QString& working_dir = QString());

// Makes an H.264/AAC MP4 of `seconds` from testsrc2 and a sine tone.
// `gop` sets the keyframe interval in frames; audio_tracks may be 0.
bool make_test_clip(const QString& path, double seconds, int width = 320, int height = 240,
                    double fps = 30.0, int gop = 60, int audio_tracks = 1);

// ffprobe's stream duration of the first video (or audio) stream; -1 when unknown.
double probe_duration(const QString& path, const QString& stream = QStringLiteral("v:0"));

// Number of streams of one kind ("v", "a") ffprobe sees in a file; -1 when it fails.
int stream_count(const QString& path, const QString& kind);

// ffmpeg's volumedetect mean volume in dB of a file's audio; nullopt when unknown.
std::optional<double> mean_volume_db(const QString& path);

} // namespace vesk::test
