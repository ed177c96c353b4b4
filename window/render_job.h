#pragma once
// One project render: an ffmpeg child process writing a temporary sibling of the chosen
// file, which replaces the chosen file only when ffmpeg ends cleanly. A failed, crashed or
// stopped render leaves nothing behind and the chosen file as it was.

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <filesystem>

namespace vesk::editor {

class RenderJob : public QObject
{
    Q_OBJECT
public:
    enum class Outcome {
        Finished, // ffmpeg ended with exit code 0 and the file is in place
        Failed,   // ffmpeg failed, crashed or could not start, or the file could not be moved
        Stopped,  // stop() ended it
    };
    Q_ENUM(Outcome)

    explicit RenderJob(QObject* parent = nullptr);
    // Stops a running ffmpeg (without reporting) and removes its temporary file.
    ~RenderJob() override;

    // `command`: the program followed by its arguments, writing to `temporary`.
    // Reports exactly one `ended`, also when the program cannot be started.
    void start(const QStringList& command, const std::filesystem::path& temporary,
               const std::filesystem::path& output);
    // Terminates ffmpeg, then kills it when it has not ended within two seconds; `ended`
    // arrives with Stopped before this returns.
    void stop();
    bool is_running() const;

    const std::filesystem::path& output() const { return output_path; }

Q_SIGNALS:
    // `message`: for Failed, the end of ffmpeg's error output or a sentence of ours.
    void ended(vesk::editor::RenderJob::Outcome outcome, QString message);

private:
    void on_finished(int exit_code, QProcess::ExitStatus status);
    void on_error(QProcess::ProcessError error);
    void read_stderr();
    void finish(Outcome outcome, const QString& message);

    QProcess* process = nullptr;
    std::filesystem::path temporary_path;
    std::filesystem::path output_path;
    QByteArray stderr_tail;
    bool stopping = false;
    bool done = false;
};

} // namespace vesk::editor
