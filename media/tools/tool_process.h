#pragma once
// One synchronous run of ffmpeg or ffprobe: started with an argument list (never a
// shell), standard input closed, standard error discarded, and killed when it does
// not end in time.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>

namespace vesk::media {

struct ToolRunResult
{
    bool started = false;   // the program started (within the start time-out, when one is given)
    bool finished = false;  // it ended within the run time-out
    bool succeeded = false; // it ended normally with exit code 0
    QByteArray out;         // standard output, also what a killed run printed before it died
};

// Runs `program` and waits. With start_timeout_ms <= 0 the start is not waited for on
// its own, and a program that cannot start reports neither started nor finished.
// With capture_stdout false standard output goes to the null device. When `cancel` is
// given and becomes true, the program is killed as at the run time-out.
ToolRunResult run_tool_sync(const QString& program, const QStringList& args, int start_timeout_ms,
                            int run_timeout_ms, bool capture_stdout = true,
                            const std::atomic<bool>* cancel = nullptr);

} // namespace vesk::media
