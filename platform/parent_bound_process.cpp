#include "platform/parent_bound_process.h"

#include <QCoreApplication>

#ifdef __linux__
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>
#endif

#ifdef _WIN32
#include <windows.h>
#endif

namespace vesk::platform {

#ifdef _WIN32

namespace {

// One job for the whole program, never closed by us: when the program ends, however
// it ends, Windows closes the job's last handle and kills every process in it.
HANDLE program_job()
{
    static const HANDLE job = [] {
        HANDLE h = CreateJobObjectW(nullptr, nullptr);
        if (h) {
            JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
            limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
            SetInformationJobObject(h, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        }
        return h;
    }();
    return job;
}

void join_program_job(qint64 pid)
{
    HANDLE job = program_job();
    if (!job || pid <= 0)
        return;
    HANDLE child = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, DWORD(pid));
    if (!child)
        return;
    AssignProcessToJobObject(job, child);
    CloseHandle(child);
}

} // namespace

#endif

ParentBoundProcess::ParentBoundProcess(QObject* parent)
    : QProcess(parent), parent_pid_(QCoreApplication::applicationPid())
{
#if VESK_QT6
    const qint64 pid = parent_pid_;
    setChildProcessModifier([pid] { bind_child_to_parent(pid); });
#endif
#ifdef _WIN32
    connect(this, &QProcess::started, this, [this] { join_program_job(processId()); });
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
    // on that same thread, or start it from the GUI thread, which lives as long as the
    // program does.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (static_cast<qint64>(::getppid()) != parent_pid)
        ::_exit(127); // the parent is already gone
#else
    (void)parent_pid;
#endif
}

bool end_process(QProcess& process, int wait_ms)
{
    if (process.state() == QProcess::Starting)
        process.waitForStarted(wait_ms);
    if (process.state() == QProcess::NotRunning)
        return true;
    process.terminate();
    if (!process.waitForFinished(wait_ms)) {
        process.kill();
        process.waitForFinished(wait_ms);
    }
    return process.state() == QProcess::NotRunning;
}

} // namespace vesk::platform
