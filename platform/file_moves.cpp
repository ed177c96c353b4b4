#include "platform/file_moves.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace vesk::platform {

#ifdef _WIN32

MoveResult move_no_replace(const fs::path& from, const fs::path& to)
{
    // Without MOVEFILE_REPLACE_EXISTING the move never replaces; across volumes
    // MOVEFILE_COPY_ALLOWED copies and deletes the source.
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_COPY_ALLOWED))
        return MoveResult::Moved;
    const DWORD err = GetLastError();
    if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS)
        return MoveResult::TargetExists;
    return MoveResult::Failed;
}

bool make_hard_link(const fs::path& target, const fs::path& link)
{
    return CreateHardLinkW(link.c_str(), target.c_str(), nullptr) != 0;
}

#else

namespace {

bool write_all(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Copies `from` into a file created exclusively at `to`, then removes `from`.
MoveResult copy_then_remove(const fs::path& from, const fs::path& to)
{
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return MoveResult::Failed;
    struct stat st
    {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return MoveResult::Failed;
    }
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777);
    if (out < 0) {
        const int err = errno;
        ::close(in);
        return err == EEXIST ? MoveResult::TargetExists : MoveResult::Failed;
    }
    // From here on `to` is ours: any failure removes it again.
    bool ok = true;
    static constexpr size_t kChunk = 1 << 20;
    std::unique_ptr<char[]> buf(new char[kChunk]);
    for (;;) {
        const ssize_t n = ::read(in, buf.get(), kChunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        if (!write_all(out, buf.get(), static_cast<size_t>(n))) {
            ok = false;
            break;
        }
    }
    if (ok && ::fsync(out) != 0)
        ok = false;
    if (::close(out) != 0)
        ok = false;
    ::close(in);
    if (!ok) {
        ::unlink(to.c_str());
        return MoveResult::Failed;
    }
    // The copy is complete; a source that cannot be removed stays behind as a
    // duplicate rather than losing the copy.
    ::unlink(from.c_str());
    return MoveResult::Moved;
}

MoveResult link_then_unlink(const fs::path& from, const fs::path& to)
{
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return MoveResult::Moved;
    }
    switch (errno) {
    case EEXIST:
        return MoveResult::TargetExists;
    case EXDEV:
    case EPERM: // file systems without hard links
    case EOPNOTSUPP:
    case EMLINK:
        return copy_then_remove(from, to);
    default:
        return MoveResult::Failed;
    }
}

} // namespace

MoveResult move_no_replace(const fs::path& from, const fs::path& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return MoveResult::Moved;
    switch (errno) {
    case EEXIST:
        return MoveResult::TargetExists;
    case EXDEV:
        return copy_then_remove(from, to);
    case EINVAL: // the file system does not know RENAME_NOREPLACE
    case ENOSYS:
    case EOPNOTSUPP:
        return link_then_unlink(from, to);
    default:
        return MoveResult::Failed;
    }
}

bool make_hard_link(const fs::path& target, const fs::path& link)
{
    return ::link(target.c_str(), link.c_str()) == 0;
}

#endif

} // namespace vesk::platform
