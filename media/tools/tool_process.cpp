#include "media/tools/tool_process.h"

#include "platform/parent_bound_process.h"

#include <QElapsedTimer>

#include <algorithm>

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

int longer_limit_ms(int first_ms, int timeouts)
{
    return first_ms << std::clamp(timeouts, 0, 3);
}

ToolRunResult run_tool_patiently(const QString& program, const QStringList& args,
                                 int first_limit_ms, const std::function<bool(int)>& again,
                                 bool capture_stdout, const std::atomic<bool>* cancel)
{
    for (int timeouts = 0;; ++timeouts) {
        ToolRunResult r = run_tool_sync(program, args, 0, longer_limit_ms(first_limit_ms, timeouts),
                                        capture_stdout, cancel);
        if (!r.timed_out() || (cancel && cancel->load()) || !again || !again(timeouts + 1))
            return r;
    }
}

} // namespace vesk::media
