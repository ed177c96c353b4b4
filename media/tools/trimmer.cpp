#include "media/tools/trimmer.h"

#include "media/tools/ffmpeg_locator.h"
#include "platform/parent_bound_process.h"

#include <QProcess>

#include <system_error>

namespace fs = std::filesystem;

namespace vesk::media {

namespace {

constexpr int kStopWaitMs = 2000;

// True when both names reach one existing file (any spelling, links, hard links).
bool same_file(const fs::path& a, const fs::path& b)
{
    std::error_code ec;
    const bool same = fs::equivalent(a, b, ec);
    return !ec && same;
}

} // namespace

Trimmer::Trimmer(QObject* parent) : QObject(parent) {}

Trimmer::~Trimmer()
{
    stop();
}

void Trimmer::start(const fs::path& source, const fs::path& output, double t_in, double t_out,
                    int trim_mode, int target_fps, int target_height, bool mute, int volume_pct)
{
    if (process) {
        stop();
        process->disconnect(this); // the old export has reported; nothing more from it
        process->deleteLater();
        process = nullptr;
    }
    stdout_pending.clear();
    stderr_pending.clear();
    frames.reset();
    finished_emitted = false;

    if (!(t_in < t_out)) {
        Q_EMIT finished(-1, QStringLiteral("t_out must be greater than t_in"));
        return;
    }
    // ffmpeg's "-y" would truncate the source before reading it.
    if (same_file(source, output)) {
        Q_EMIT finished(-1, QStringLiteral("the output file must not be the source file"));
        return;
    }
    const QString ffmpeg = find_ffmpeg();
    if (ffmpeg.isEmpty()) {
        Q_EMIT finished(-1, QStringLiteral("ffmpeg not found on PATH"));
        return;
    }
    ExportRequest req;
    req.source = source;
    req.output = output;
    req.t_in = t_in;
    req.t_out = t_out;
    req.trim_mode = trim_mode;
    req.target_fps = target_fps;
    req.target_height = target_height;
    req.mute = mute;
    req.volume_pct = volume_pct;
    const ExportCommand cmd = build_export_command(req);
    if (!cmd.error.isEmpty()) {
        Q_EMIT finished(-1, cmd.error);
        return;
    }

    duration = t_out - t_in;
    stderr_tail.clear();
    precise = trim_mode != 1;

    // Bound to this program: an export never outlives the editor (or OBS) that started it.
    process = new platform::ParentBoundProcess(this);
    process->setProcessChannelMode(QProcess::SeparateChannels);
    connect(process, &QProcess::readyReadStandardOutput, this, &Trimmer::on_stdout);
    connect(process, &QProcess::readyReadStandardError, this, &Trimmer::on_stderr);
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [this](int code, QProcess::ExitStatus status) {
                on_process_finished(code, static_cast<int>(status));
            });
    connect(process, &QProcess::errorOccurred, this,
            [this](QProcess::ProcessError error) { on_process_error(static_cast<int>(error)); });
    process->start(ffmpeg, cmd.args);
}

void Trimmer::stop()
{
    if (!process || process->state() == QProcess::NotRunning)
        return;
    // ffmpeg ends cleanly on SIGTERM; the waits deliver its finished signal here.
    if (!platform::end_process(*process, kStopWaitMs)) {
        append_tail_line(stderr_tail, QStringLiteral("ffmpeg did not stop"));
        finish(-1);
    }
}

bool Trimmer::is_running() const
{
    return process && process->state() != QProcess::NotRunning;
}

void Trimmer::on_stdout()
{
    if (!process)
        return;
    for (const QByteArray& line : take_lines(stdout_pending, process->readAllStandardOutput()))
        handle_stdout_line(line);
}

void Trimmer::on_stderr()
{
    if (!process)
        return;
    for (const QByteArray& line : take_lines(stderr_pending, process->readAllStandardError()))
        append_tail_line(stderr_tail, QString::fromUtf8(line));
}

void Trimmer::handle_stdout_line(const QByteArray& line)
{
    const QString text = QString::fromUtf8(line);
    if (const auto fraction = progress_fraction(text, duration))
        Q_EMIT progress(*fraction);
    if (const auto count = progress_frame_count(text))
        frames = count;
}

void Trimmer::on_process_finished(int exit_code, int exit_status)
{
    // Take what is still buffered, including a last line without a line feed.
    on_stdout();
    on_stderr();
    if (!stdout_pending.isEmpty())
        handle_stdout_line(stdout_pending);
    if (!stderr_pending.isEmpty())
        append_tail_line(stderr_tail, QString::fromUtf8(stderr_pending));
    stdout_pending.clear();
    stderr_pending.clear();

    int code = exit_code;
    if (exit_status == QProcess::CrashExit && code == 0) {
        append_tail_line(stderr_tail, QStringLiteral("ffmpeg crashed"));
        code = -1;
    }
    // ffmpeg ends with 0 when the in point lies past the end of the source: the file
    // then holds a video stream without a single frame.
    if (code == 0 && precise && frames && *frames == 0) {
        append_tail_line(stderr_tail,
                         QStringLiteral("no video frames were exported; the in point may be "
                                        "past the end of the source"));
        code = -1;
    }
    finish(code);
}

void Trimmer::on_process_error(int error)
{
    if (error != QProcess::FailedToStart || !process)
        return;
    // No finished signal follows a failed start; report it so that callers are not left
    // waiting.
    append_tail_line(stderr_tail,
                     QStringLiteral("ffmpeg could not be started: %1").arg(process->errorString()));
    finish(-1);
}

void Trimmer::finish(int return_code)
{
    if (finished_emitted)
        return;
    finished_emitted = true;
    Q_EMIT finished(return_code, stderr_tail.join(QLatin1Char('\n')));
}

} // namespace vesk::media
