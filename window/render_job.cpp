#include "window/render_job.h"

#include "model/paths.h"
#include "platform/parent_bound_process.h"
#include "window/output_target.h"

namespace vesk::editor {

namespace {

// ffmpeg writes a status line every half second for the whole run: keep only the end.
constexpr int stderr_keep_bytes = 64 * 1024;

} // namespace

RenderJob::RenderJob(QObject* parent) : QObject(parent) {}

RenderJob::~RenderJob()
{
    if (process) {
        process->disconnect(this);
        if (process->state() != QProcess::NotRunning) {
            process->terminate();
            if (!process->waitForFinished(2000)) {
                process->kill();
                process->waitForFinished(2000);
            }
        }
    }
    if (!done)
        discard_output(temporary_path);
}

void RenderJob::start(const QStringList& command, const std::filesystem::path& temporary,
                      const std::filesystem::path& output)
{
    temporary_path = temporary;
    output_path = output;
    if (command.isEmpty()) {
        finish(Outcome::Failed, QStringLiteral("No ffmpeg command"));
        return;
    }
    // Bound to this program: a render never outlives the editor (or OBS) that started it.
    process = new platform::ParentBoundProcess(this);
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardInputFile(QProcess::nullDevice());
    connect(process, &QProcess::readyReadStandardError, this, &RenderJob::read_stderr);
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &RenderJob::on_finished);
    connect(process, &QProcess::errorOccurred, this, &RenderJob::on_error);
    process->start(command.front(), command.mid(1), QIODevice::ReadOnly);
}

void RenderJob::stop()
{
    if (!is_running())
        return;
    stopping = true;
    process->terminate();
    if (!process->waitForFinished(2000)) {
        process->kill();
        process->waitForFinished(2000);
    }
    // A process that would not even die is given up on all the same.
    if (!done)
        finish(Outcome::Stopped, QString());
}

bool RenderJob::is_running() const
{
    return process && !done && process->state() != QProcess::NotRunning;
}

void RenderJob::read_stderr()
{
    stderr_tail += process->readAllStandardError();
    if (stderr_tail.size() > stderr_keep_bytes)
        stderr_tail.remove(0, stderr_tail.size() - stderr_keep_bytes);
}

void RenderJob::on_finished(int exit_code, QProcess::ExitStatus status)
{
    if (done)
        return;
    read_stderr();
    if (stopping) {
        finish(Outcome::Stopped, QString());
        return;
    }
    if (status != QProcess::NormalExit || exit_code != 0) {
        QString tail = QString::fromUtf8(stderr_tail).trimmed();
        if (status != QProcess::NormalExit) {
            if (!tail.isEmpty())
                tail += QLatin1Char('\n');
            tail += QStringLiteral("ffmpeg ended abnormally (%1)").arg(process->errorString());
        }
        finish(Outcome::Failed, tail);
        return;
    }
    QString error;
    if (!commit_output(temporary_path, output_path, &error)) {
        finish(Outcome::Failed, error);
        return;
    }
    done = true; // the temporary file has become the output
    Q_EMIT ended(Outcome::Finished, QString());
}

void RenderJob::on_error(QProcess::ProcessError error)
{
    // Only a start failure ends the run without a finished signal.
    if (error != QProcess::FailedToStart || done)
        return;
    finish(Outcome::Failed,
           QStringLiteral("ffmpeg could not be started: %1").arg(process->errorString()));
}

void RenderJob::finish(Outcome outcome, const QString& message)
{
    done = true;
    discard_output(temporary_path);
    Q_EMIT ended(outcome, message);
}

} // namespace vesk::editor
