#include "media/tools/tool_process.h"

#include "platform/parent_bound_process.h"

#include <QElapsedTimer>

namespace vesk::media {

ToolRunResult run_tool_sync(const QString& program, const QStringList& args, int start_timeout_ms,
                            int run_timeout_ms, bool capture_stdout,
                            const std::atomic<bool>* cancel)
{
    ToolRunResult r;
    // Bound to this process: a tool never keeps running after the program that
    // started it died (OBS killed in the middle of a re-mux, for one).
    platform::ParentBoundProcess proc;
    // Nothing is ever written to a tool: a source named "-" must not wait on our input.
    proc.setStandardInputFile(QProcess::nullDevice());
    proc.setStandardErrorFile(QProcess::nullDevice());
    if (!capture_stdout)
        proc.setStandardOutputFile(QProcess::nullDevice());
    proc.start(program, args);
    if (start_timeout_ms > 0 && !proc.waitForStarted(start_timeout_ms))
        return r;
    if (!cancel) {
        r.finished = proc.waitForFinished(run_timeout_ms);
    } else {
        // In short slices, to see the cancel soon.
        QElapsedTimer waited;
        waited.start();
        while (!(r.finished = proc.waitForFinished(50)) && proc.state() != QProcess::NotRunning &&
               !cancel->load() && waited.elapsed() < run_timeout_ms) {
        }
    }
    r.started = r.finished || proc.state() != QProcess::NotRunning;
    if (capture_stdout)
        r.out = proc.readAllStandardOutput();
    if (!r.finished) {
        proc.kill();
        proc.waitForFinished(); // files it wrote are closed before the caller touches them
        return r;
    }
    r.succeeded = proc.exitStatus() == QProcess::NormalExit && proc.exitCode() == 0;
    return r;
}

} // namespace vesk::media
