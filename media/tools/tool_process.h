#pragma once
// One synchronous run of ffmpeg or ffprobe: started with an argument list (never a
// shell), standard input closed, standard error discarded, and killed when it does
// not end in time.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

namespace vesk::media {

struct ToolRunResult
{
    bool started = false;   // the program started (within the start time-out, when one is given)
    bool finished = false;  // it ended within the run time-out
    bool succeeded = false; // it ended normally with exit code 0
    QByteArray out;         // standard output, also what a killed run printed before it died

    // The program was still running at its limit (or when cancelled) and was killed. On a
    // busy machine that says nothing about the file: the same run given more time may
    // succeed, while a program that failed would only fail again.
    bool timed_out() const { return started && !finished; }
};

// Runs `program` and waits. With start_timeout_ms <= 0 the start is not waited for on
// its own, and a program that cannot start reports neither started nor finished.
// With capture_stdout false standard output goes to the null device. When `cancel` is
// given and becomes true, the program is killed as at the run time-out.
ToolRunResult run_tool_sync(const QString& program, const QStringList& args, int start_timeout_ms,
                            int run_timeout_ms, bool capture_stdout = true,
                            const std::atomic<bool>* cancel = nullptr);

// The limit of the next run of a tool whose last `timeouts` runs in a row were killed at
// their limit: `first_ms`, doubling, at most eight times that. A run starved by a busy
// machine still moves on, only slowly; killing it at the same limit every time would
// throw that away for good, while a limit without end would let a hung run block for good.
int longer_limit_ms(int first_ms, int timeouts);

// Runs `program` as run_tool_sync does, the limit covering its start, and while a run is
// killed at its limit and `again(timeouts)` (the number of runs killed so far) says the
// result is still wanted, runs it again with the next longer limit (longer_limit_ms).
// Gives the last run; a cancelled run is not run again.
ToolRunResult run_tool_patiently(const QString& program, const QStringList& args,
                                 int first_limit_ms, const std::function<bool(int)>& again,
                                 bool capture_stdout = true,
                                 const std::atomic<bool>* cancel = nullptr);

} // namespace vesk::media
