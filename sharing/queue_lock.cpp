#include "sharing/queue_lock.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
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

#ifdef _WIN32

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
    BY_HANDLE_FILE_INFORMATION info = {};
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
        CloseHandle(h);
        has_failed = true;
        return;
    }
    handle = h;
    OVERLAPPED at = {};
    DWORD flags = LOCKFILE_EXCLUSIVE_LOCK;
    if (wait == Wait::Try)
        flags |= LOCKFILE_FAIL_IMMEDIATELY;
    if (LockFileEx(h, flags, 0, 1, 0, &at)) {
        is_locked = true;
        return;
    }
    has_failed = GetLastError() != ERROR_LOCK_VIOLATION;
}

QueueFileLock::~QueueFileLock()
{
    if (!handle)
        return;
    if (is_locked) {
        OVERLAPPED at = {};
        UnlockFileEx(static_cast<HANDLE>(handle), 0, 1, 0, &at);
    }
    CloseHandle(static_cast<HANDLE>(handle));
}

#else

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
    const int op = wait == Wait::Try ? LOCK_EX | LOCK_NB : LOCK_EX;
    int r;
    do {
        r = ::flock(fd, op);
    } while (r != 0 && errno == EINTR);
    if (r == 0) {
        is_locked = true;
        return;
    }
    has_failed = errno != EWOULDBLOCK;
}

QueueFileLock::~QueueFileLock()
{
    if (fd < 0)
        return;
    // Closing the last descriptor of the open file gives the lock up.
    ::close(fd);
}

#endif

} // namespace vesk::queue
