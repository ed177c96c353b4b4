#include "sharing/queue_lock.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace vesk::queue {

fs::path lock_file_for(const fs::path& queue_file)
{
    fs::path lock = queue_file;
    lock += ".lock";
    return lock;
}

namespace {
// The byte offsets of the two locks in the lock file (the file itself stays empty: a
// lock may cover bytes past its end).
constexpr int kGate = 0;
constexpr int kWrite = 1;
} // namespace

#ifdef _WIN32

namespace {

enum class Take { Done, Busy, Error };

Take lock_byte(HANDLE h, int offset, bool wait)
{
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    DWORD flags = LOCKFILE_EXCLUSIVE_LOCK;
    if (!wait)
        flags |= LOCKFILE_FAIL_IMMEDIATELY;
    if (LockFileEx(h, flags, 0, 1, 0, &at))
        return Take::Done;
    return GetLastError() == ERROR_LOCK_VIOLATION ? Take::Busy : Take::Error;
}

void unlock_byte(HANDLE h, int offset)
{
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    UnlockFileEx(h, 0, 1, 0, &at);
}

} // namespace

QueueFileLock::QueueFileLock(const fs::path& lock_file, Wait wait)
{
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than its target; it is
    // then refused below as not a plain file.
    HANDLE h = CreateFileW(lock_file.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        has_failed = true;
        return;
    }
    handle = h;
    BY_HANDLE_FILE_INFORMATION info = {};
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
        has_failed = true;
        return;
    }
    if (wait == Wait::Later)
        return;
    if (wait == Wait::Block) {
        wait_for_turn();
        return;
    }
    const Take gate = lock_byte(h, kGate, false);
    if (gate != Take::Done) {
        has_failed = gate == Take::Error;
        return;
    }
    holds_gate = true;
    const Take write = lock_byte(h, kWrite, false);
    if (write == Take::Busy)
        return; // the next turn is ours
    unlock_byte(h, kGate);
    holds_gate = false;
    is_locked = write == Take::Done;
    has_failed = write == Take::Error;
}

bool QueueFileLock::wait_for_turn()
{
    if (is_locked || has_failed || !handle)
        return is_locked;
    HANDLE h = static_cast<HANDLE>(handle);
    if (!holds_gate) {
        if (lock_byte(h, kGate, true) != Take::Done) {
            has_failed = true;
            return false;
        }
        holds_gate = true;
    }
    const Take write = lock_byte(h, kWrite, true);
    unlock_byte(h, kGate);
    holds_gate = false;
    is_locked = write == Take::Done;
    has_failed = !is_locked;
    return is_locked;
}

QueueFileLock::~QueueFileLock()
{
    if (!handle)
        return;
    if (is_locked)
        unlock_byte(static_cast<HANDLE>(handle), kWrite);
    if (holds_gate)
        unlock_byte(static_cast<HANDLE>(handle), kGate);
    CloseHandle(static_cast<HANDLE>(handle));
}

#else

namespace {

enum class Take { Done, Busy, Error };

// Open-file-description locks: owned by this open of the file, not by the process, so
// two threads of one process exclude each other too.
Take set_byte_lock(int fd, short type, int offset, bool wait)
{
    struct flock range = {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = offset;
    range.l_len = 1;
    int r;
    do {
        r = ::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &range);
    } while (r != 0 && errno == EINTR);
    if (r == 0)
        return Take::Done;
    return errno == EAGAIN || errno == EACCES ? Take::Busy : Take::Error;
}

} // namespace

QueueFileLock::QueueFileLock(const fs::path& lock_file, Wait wait)
{
    // O_NOFOLLOW: a link planted at the name is refused, never followed; O_NONBLOCK: a
    // FIFO there does not hang the open (it is then refused as not a regular file).
    do {
        fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                    0600);
    } while (fd < 0 && errno == EINTR);
    struct stat st = {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        has_failed = true;
        return;
    }
    if (wait == Wait::Later)
        return;
    if (wait == Wait::Block) {
        wait_for_turn();
        return;
    }
    const Take gate = set_byte_lock(fd, F_WRLCK, kGate, false);
    if (gate != Take::Done) {
        has_failed = gate == Take::Error;
        return;
    }
    holds_gate = true;
    const Take write = set_byte_lock(fd, F_WRLCK, kWrite, false);
    if (write == Take::Busy)
        return; // the next turn is ours
    set_byte_lock(fd, F_UNLCK, kGate, false);
    holds_gate = false;
    is_locked = write == Take::Done;
    has_failed = write == Take::Error;
}

bool QueueFileLock::wait_for_turn()
{
    if (is_locked || has_failed || fd < 0)
        return is_locked;
    if (!holds_gate) {
        if (set_byte_lock(fd, F_WRLCK, kGate, true) != Take::Done) {
            has_failed = true;
            return false;
        }
        holds_gate = true;
    }
    const Take write = set_byte_lock(fd, F_WRLCK, kWrite, true);
    set_byte_lock(fd, F_UNLCK, kGate, false);
    holds_gate = false;
    is_locked = write == Take::Done;
    has_failed = !is_locked;
    return is_locked;
}

QueueFileLock::~QueueFileLock()
{
    if (fd < 0)
        return;
    // Given up explicitly: closing alone would keep the locks while a child forked in
    // the meantime (before its exec) still shares the open file.
    if (is_locked)
        set_byte_lock(fd, F_UNLCK, kWrite, false);
    if (holds_gate)
        set_byte_lock(fd, F_UNLCK, kGate, false);
    ::close(fd);
}

#endif

} // namespace vesk::queue
