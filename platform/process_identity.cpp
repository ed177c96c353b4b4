/*
 * Tells processes apart across reuse of their ids by pairing each id with its start time. start_of
 * reads that time for one id, from the process times on Windows or from /proc/PID/stat on Linux.
 * It keeps "a live process has this id" apart from "its start is known". this_process computes its
 * own identity once. process_is_running compares a stored identity with the current reading.
 * identity_text and identity_from_text convert to and from "<pid>-<started>".
 */
#include "platform/process_identity.h"

#include <QCoreApplication>
#include <QStringList>

#ifdef _WIN32
#include <windows.h>
#else
#include <QFile>
#endif

namespace vesk::platform {

namespace {

// exists without started means a live process whose start could not be read; process_is_running
// takes that as a match.
struct StartRead
{
    bool exists = false;
    std::optional<quint64> started; // unknown when it cannot be read
};

#ifdef _WIN32

StartRead start_of(qint64 pid)
{
    StartRead read;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (!process) {
        // Another user's process exists but is closed to us.
        read.exists = GetLastError() == ERROR_ACCESS_DENIED;
        return read;
    }
    DWORD code = 0;
    FILETIME created{}, exited{}, kernel{}, user{};
    // A process that has ended can still be opened while handles to it remain, so the exit code
    // tells live from ended.
    if (GetExitCodeProcess(process, &code) && code == STILL_ACTIVE) {
        read.exists = true;
        if (GetProcessTimes(process, &created, &exited, &kernel, &user))
            read.started = (quint64(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    }
    CloseHandle(process);
    return read;
}

#else

// /proc/<pid>/stat: "pid (name) state ppid ..." with the start time as field 22. The
// name may hold blanks and parentheses, so the fields are counted after the last ')'.
StartRead start_of(qint64 pid)
{
    StartRead read;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return read;
    const QByteArray text = stat.readAll();
    const int close = text.lastIndexOf(')');
    if (close < 0)
        return read;
    // close + 2 skips ")" and the blank, so fields[0] is the state (field 3 overall), and start
    // time, field 22, sits at index 22 − 3 = 19.
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    if (fields.isEmpty() || fields[0] == "Z" || fields[0] == "X")
        return read; // ended, waiting to be reaped
    read.exists = true;
    bool ok = false;
    // With too few fields, or a value that is not a number, the process still exists but its start
    // stays unknown.
    const quint64 started = fields.size() > 19 ? fields[19].toULongLong(&ok) : 0;
    if (ok)
        read.started = started;
    return read;
}

#endif

} // namespace

ProcessIdentity this_process()
{
    // Built once on first call; an unreadable own start is stored as 0.
    static const ProcessIdentity self = [] {
        ProcessIdentity p;
        p.pid = QCoreApplication::applicationPid();
        p.started = start_of(p.pid).started.value_or(0);
        return p;
    }();
    return self;
}

bool process_is_running(const ProcessIdentity& process)
{
    if (process.pid <= 0)
        return false;
    const StartRead read = start_of(process.pid);
    if (!read.exists)
        return false;
    // Only a known start time that differs rules the process out.
    return !read.started || *read.started == process.started;
}

QString identity_text(const ProcessIdentity& process)
{
    return QStringLiteral("%1-%2").arg(process.pid).arg(process.started);
}

std::optional<ProcessIdentity> identity_from_text(const QString& text)
{
    // Exactly one '-' is allowed, so "1234-5678" gives pid 1234 and start 5678, while "-5-1" has
    // three parts and is refused.
    const QStringList parts = text.split(QLatin1Char('-'));
    if (parts.size() != 2)
        return std::nullopt;
    for (const QString& part : parts) {
        // Only ASCII digits, no sign or blanks. Twenty digits is the length of the largest 64-bit
        // unsigned value; larger numbers then fail to parse at the ok flags.
        if (part.isEmpty() || part.size() > 20)
            return std::nullopt;
        for (const QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
        }
    }
    bool pid_ok = false, started_ok = false;
    ProcessIdentity p;
    p.pid = parts[0].toLongLong(&pid_ok);
    p.started = parts[1].toULongLong(&started_ok);
    if (!pid_ok || !started_ok || p.pid <= 0)
        return std::nullopt;
    return p;
}

} // namespace vesk::platform
