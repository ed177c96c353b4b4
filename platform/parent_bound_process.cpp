#include "platform/parent_bound_process.h"

#include <QCoreApplication>

#ifdef __linux__
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>
#endif

namespace vesk::platform {

ParentBoundProcess::ParentBoundProcess(QObject* parent)
    : QProcess(parent), parent_pid_(QCoreApplication::applicationPid())
{
#if VESK_QT6
    const qint64 pid = parent_pid_;
    setChildProcessModifier([pid] { bind_child_to_parent(pid); });
#endif
}

#if !VESK_QT6
void ParentBoundProcess::setupChildProcess()
{
    bind_child_to_parent(parent_pid_);
}
#endif

void bind_child_to_parent(qint64 parent_pid)
{
#ifdef __linux__
    // The signal is tied to the thread that forked; the callers wait for the program
    // on that same thread, so it lives as long as the program should.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (static_cast<qint64>(::getppid()) != parent_pid)
        ::_exit(127); // the parent is already gone
#else
    (void)parent_pid;
#endif
}

} // namespace vesk::platform
