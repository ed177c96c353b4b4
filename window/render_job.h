#pragma once
// One project render: the ffmpeg runs of a render plan, one after another, the last
// writing a temporary sibling of the chosen file, which replaces the chosen file only
// when every run ended cleanly. The plan's files (graphs, segments, their list) live in
// the job's own folder, removed at any ending. A failed, crashed or stopped render
// leaves nothing behind and the chosen file as it was.

#include "media/graph/render_plan.h"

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
    // Stops a running ffmpeg (without reporting) and removes its temporary file and
    // folder.
    ~RenderJob() override;

    // `command`: the program followed by its arguments, writing to `temporary`.
    // Reports exactly one `ended`, also when the program cannot be started.
    void start(const QStringList& command, const std::filesystem::path& temporary,
               const std::filesystem::path& output);
    // Makes `job_folder` (open to this user only; it must not exist), writes the plan's
    // files into it and runs the plan's steps in order, the last writing `temporary`;
    // the folder is removed at any ending. Reports exactly one `ended`.
    void start(const RenderPlan& plan, const std::filesystem::path& job_folder,
               const std::filesystem::path& temporary, const std::filesystem::path& output);
    // Terminates ffmpeg, then kills it when it has not ended within two seconds; `ended`
    // arrives with Stopped before this returns.
    void stop();
    bool is_running() const;

    const std::filesystem::path& output() const { return output_path; }

Q_SIGNALS:
    // `message`: for Failed, the end of ffmpeg's error output or a sentence of ours.
    void ended(vesk::editor::RenderJob::Outcome outcome, QString message);
    // The share of the whole job done, 0 to 1, from ffmpeg's progress reports.
    void progress(double fraction);

private:
    void start_step();
    void read_stdout();
    void on_finished(int exit_code, QProcess::ExitStatus status);
    void on_error(QProcess::ProcessError error);
    void read_stderr();
    void finish(Outcome outcome, const QString& message);

    QProcess* process = nullptr;
    RenderPlan plan;
    std::size_t step = 0;
    double seconds_done = 0.0; // the steps' shares before the running one
    QByteArray stdout_line;
    std::filesystem::path job_folder;
    std::filesystem::path temporary_path;
    std::filesystem::path output_path;
    QByteArray stderr_tail;
    bool stopping = false;
    bool done = false;
};

} // namespace vesk::editor
