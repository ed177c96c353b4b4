#pragma once
// Exports one range of one source to an MP4 with ffmpeg in the background: a stream
// copy cut at keyframes, or a frame-accurate re-encode that can also scale, change the
// frame rate and the volume. Progress comes from ffmpeg's "-progress" output.

#include "media/tools/export_command.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <optional>

class QProcess;

namespace vesk::media {

class Trimmer : public QObject
{
    Q_OBJECT
public:
    explicit Trimmer(QObject* parent = nullptr);
    ~Trimmer() override;

    // Ends any running export, then starts this one. Every outcome, a refused request
    // included, arrives through finished (emitted inside start for a refusal).
    void start(const std::filesystem::path& source, const std::filesystem::path& output,
               double t_in, double t_out, int trim_mode, int target_fps, int target_height,
               bool mute, int volume_pct);
    // Ends a running ffmpeg; its finished is emitted before stop returns.
    void stop();
    bool is_running() const;

Q_SIGNALS:
    // The exported fraction of the range, 0 to 1.
    void progress(double pct);
    // ffmpeg's exit code and the last 40 lines of its error output. -1 with a message
    // (appended to the tail) when the export could not be set up, ffmpeg could not be
    // started, crashed without a code or would not stop, or a precise export wrote a
    // video stream without a single frame.
    void finished(int return_code, QString stderr_tail);

private Q_SLOTS:
    void on_stdout();
    void on_stderr();

private:
    void on_process_finished(int exit_code, int exit_status);
    void on_process_error(int error);
    void handle_stdout_line(const QByteArray& line);
    void finish(int return_code);

    QProcess* process = nullptr;
    double duration = 0.0;
    QStringList stderr_tail;

    QByteArray stdout_pending;
    QByteArray stderr_pending;
    bool precise = false;
    std::optional<qint64> frames; // last "frame=" count; unset when ffmpeg wrote no video
    bool finished_emitted = false;
};

} // namespace vesk::media
