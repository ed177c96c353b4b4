#pragma once
// A QProcess whose program does not outlive this process: on Linux the child asks the
// kernel for SIGKILL when the thread that started it ends, and ends at once when this
// process died between the start and that request; on Windows it joins a job object
// that kills its processes when this process ends. A helper such as ffmpeg started by
// the OBS plug-in or the editor then dies with them, even when they are killed. Start
// it from a thread that lives as long as the program (the GUI thread) or that waits for
// it.

#include "platform/qt_compat.h"

#include <QProcess>

namespace vesk::platform {

class ParentBoundProcess : public QProcess
{
public:
    explicit ParentBoundProcess(QObject* parent = nullptr);

#if !VESK_QT6
protected:
    void setupChildProcess() override;
#endif

private:
    qint64 parent_pid_ = 0;
};

// What the child runs between fork and exec; only async-signal-safe calls.
void bind_child_to_parent(qint64 parent_pid);

// Asks a program to end (terminate()), kills it when it has not ended after wait_ms,
// and waits as long again; returns whether it ended. A program still starting is let to
// start first: until its exec, the child is a copy of this program with this program's
// signal handlers, and a SIGTERM sent then runs them in the copy instead of ending it.
bool end_process(QProcess& process, int wait_ms);

} // namespace vesk::platform
