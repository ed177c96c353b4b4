/*
 * Runs a render plan's ffmpeg steps one at a time in a child process, after writing the plan's
 * files into the job's own folder. start stores the job's state, checks the plan, makes the folder
 * and writes the files, then launches the first step. on_finished advances `step` and
 * `seconds_done`, starts the next step until the last, then commits the temporary file over the
 * output. read_stdout turns ffmpeg's "-progress" lines into a fraction of the whole job, and
 * read_stderr keeps a bounded tail for failure messages. Each ending sets `done`, so later process
 * signals are ignored and `ended` is emitted at most once.
 */
#include "window/render_job.h"

#include "model/paths.h"
#include "platform/parent_bound_process.h"
#include "window/output_target.h"

#include <QFile>

#include <algorithm>
#include <system_error>
#include <utility>

namespace vesk::editor {

namespace {

// ffmpeg writes a status line every half second for the whole run: keep only the end.
constexpr int stderr_keep_bytes = 64 * 1024;

} // namespace

RenderJob::RenderJob(QObject* parent) : QObject(parent) {}

RenderJob::~RenderJob()
{
    // Disconnected first, so killing the process here calls neither on_finished nor on_error, and
    // the destructor emits no `ended`.
    if (process) {
        process->disconnect(this);
        platform::end_process(*process, 2000);
    }
    // `done` is true after a commit, when the temporary has become the output, and after finish,
    // which already discarded it; only a job still running or never ended removes it here.
    if (!done)
        discard_output(temporary_path);
    discard_job_folder(job_folder);
}

void RenderJob::start(const QStringList& command, const std::filesystem::path& temporary,
                      const std::filesystem::path& output)
{
    // The first entry is the program and the rest its arguments. An empty command leaves the plan
    // empty, so the other start reports Failed with "No ffmpeg command". No job folder is passed,
    // so none is made.
    RenderPlan one;
    if (!command.isEmpty()) {
        one.program = command.front();
        one.steps.push_back({command.mid(1), 1.0, 0.0});
    }
    start(one, {}, temporary, output);
}

void RenderJob::start(const RenderPlan& render_plan, const std::filesystem::path& folder,
                      const std::filesystem::path& temporary, const std::filesystem::path& output)
{
    // Stored before any check, so finish and the destructor see the paths even when the start
    // fails at once.
    plan = render_plan;
    job_folder = folder;
    temporary_path = temporary;
    output_path = output;
    // `ended` is emitted from inside start here, so a caller must connect to it before calling
    // start.
    if (plan.program.isEmpty() || plan.steps.empty()) {
        finish(Outcome::Failed, QStringLiteral("No ffmpeg command"));
        return;
    }
    if (!job_folder.empty()) {
        std::error_code ec;
        // create_directory returns false both on an error (ec set) and when the folder already
        // exists (ec clear). Both fail the job, because the folder must be the job's own; the
        // message tells the two cases apart.
        if (!std::filesystem::create_directory(job_folder, ec)) {
            // Cleared so that finish and the destructor do not remove a folder this job did not
            // create; the name goes to forget_job_folder instead.
            const std::filesystem::path folder_taken = std::exchange(job_folder, {});
            forget_job_folder(folder_taken);
            finish(Outcome::Failed,
                   QStringLiteral("Cannot write to %1: %2")
                       .arg(to_qstring(folder_taken.parent_path()),
                            ec ? QString::fromLocal8Bit(ec.message().c_str())
                               : QStringLiteral("a render folder of that name exists")));
            return;
        }
        // Owner read, write and execute only, replacing any other bits; a failure here is not
        // checked and does not stop the job.
        std::filesystem::permissions(job_folder, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace, ec);
    }
    // Each file is written as UTF-8 under the job folder by its name. A failed open, a short write
    // or a failed flush fails the whole job before any ffmpeg run.
    for (const RenderFile& f : plan.files) {
        QFile file(to_qstring(job_folder / to_path(f.name)));
        const QByteArray text = f.text.toUtf8();
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.flush()) {
            finish(Outcome::Failed,
                   QStringLiteral("Cannot write %1: %2").arg(file.fileName(), file.errorString()));
            return;
        }
    }
    // Progress starts from zero for a fresh start.
    step = 0;
    seconds_done = 0.0;
    start_step();
}

void RenderJob::start_step()
{
    // The previous step's process may still deliver signals, and this may run inside its finished
    // signal, so it is disconnected and deleted later rather than at once.
    if (process) {
        process->disconnect(this);
        process->deleteLater();
    }
    // Cleared so the failure tail and any partial progress line belong to the current step only.
    stderr_tail.clear();
    stdout_line.clear();
    // Bound to this program: a render never outlives the editor (or OBS) that started it.
    process = new platform::ParentBoundProcess(this);
    // Kept apart: stdout carries the progress key=value lines, stderr the log whose tail becomes
    // the failure message.
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    connect(process, &QProcess::readyReadStandardOutput, this, &RenderJob::read_stdout);
    connect(process, &QProcess::readyReadStandardError, this, &RenderJob::read_stderr);
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &RenderJob::on_finished);
    connect(process, &QProcess::errorOccurred, this, &RenderJob::on_error);
    // A failure to start arrives through errorOccurred as FailedToStart and is handled by
    // on_error.
    process->start(plan.program, plan.steps[step].arguments, QIODevice::ReadOnly);
}

void RenderJob::stop()
{
    // Nothing to stop when no process exists, it never started or already ended, or the job is
    // done.
    if (!is_running())
        return;
    // Makes on_finished report Stopped rather than Failed for the exit the termination causes.
    stopping = true;
    // May block for up to 2000 ms; finished can be delivered while it waits and end the job
    // through on_finished, which is why `done` is checked afterwards.
    platform::end_process(*process, 2000);
    // A process that would not even die is given up on all the same.
    if (!done)
        finish(Outcome::Stopped, QString());
}

bool RenderJob::is_running() const
{
    // A process object can exist before it has started or after it has exited, so its state is
    // checked as well.
    return process && !done && process->state() != QProcess::NotRunning;
}

void RenderJob::read_stdout()
{
    // "-progress" key=value lines; out_time_us is how far this run has written.
    stdout_line += process->readAllStandardOutput();
    // The steps' `seconds` are their weights in the whole job. With two steps of 6 and 4, total is
    // 10; halfway through the second step gives (6 + 0.5 × 4) / 10 = 0.8.
    double total = 0.0;
    for (const RenderStep& s : plan.steps)
        total += s.seconds;
    int end = -1;
    // Only complete lines are parsed; an unfinished line stays in stdout_line until the next read
    // completes it.
    while ((end = stdout_line.indexOf('\n')) >= 0) {
        const QByteArray line = stdout_line.left(end).trimmed();
        stdout_line.remove(0, end + 1);
        if (!line.startsWith("out_time_us=") || total <= 0.0)
            continue;
        const RenderStep& s = plan.steps[step];
        bool ok = false;
        // Skips the 12 characters of "out_time_us=" and turns microseconds into seconds.
        const double written = line.mid(12).toDouble(&ok) / 1e6;
        // A value that does not parse, or a step with no positive timeline, gives no progress
        // report.
        if (!ok || s.timeline <= 0.0)
            continue;
        // How far this step is along its timeline, clamped to 0–1, scaled by the step's weight.
        const double share = std::clamp(written / s.timeline, 0.0, 1.0) * s.seconds;
        Q_EMIT progress(std::clamp((seconds_done + share) / total, 0.0, 1.0));
    }
    // A run of more than 4096 bytes without a newline is dropped, so the buffer cannot grow
    // without bound.
    if (stdout_line.size() > 4096)
        stdout_line.clear();
}

void RenderJob::read_stderr()
{
    stderr_tail += process->readAllStandardError();
    // Keeps the last 65536 bytes: with 70000 buffered, the first 4464 are removed.
    if (stderr_tail.size() > stderr_keep_bytes)
        stderr_tail.remove(0, stderr_tail.size() - stderr_keep_bytes);
}

void RenderJob::on_finished(int exit_code, QProcess::ExitStatus status)
{
    // After finish or the success branch, a late finished is ignored so `ended` is emitted only
    // once.
    if (done)
        return;
    // Reads stderr still unread at the exit, so the tail is complete before it is used.
    read_stderr();
    if (stopping) {
        finish(Outcome::Stopped, QString());
        return;
    }
    // A crash or a nonzero exit code fails the job. The message is the stderr tail, and a crash
    // adds a line with the process's error string.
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
    // The finished step's whole weight is counted, so the next step's progress starts from here.
    seconds_done += plan.steps[step].seconds;
    if (++step < plan.steps.size()) {
        start_step();
        return;
    }
    QString error;
    // The last step succeeded: commit_output moves the temporary file over the output. If that
    // fails, finish discards the temporary, leaving the output as it was.
    if (!commit_output(temporary_path, output_path, &error)) {
        finish(Outcome::Failed, error);
        return;
    }
    // Set here instead of calling finish, which would discard the temporary path that is now the
    // output.
    done = true; // the temporary file has become the output
    discard_job_folder(job_folder);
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
    // Set first, so any finished or error signal arriving later is dropped.
    done = true;
    discard_output(temporary_path);
    discard_job_folder(job_folder);
    Q_EMIT ended(outcome, message);
}

} // namespace vesk::editor
