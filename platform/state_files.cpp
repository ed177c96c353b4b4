#include "platform/state_files.h"

#include "platform/process_identity.h"

#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <optional>

#ifdef _WIN32
#include <QFileInfo>
#include <QSaveFile>
#else
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vesk::platform {

namespace {

QString display(const std::filesystem::path& file)
{
#ifdef _WIN32
    return QString::fromStdWString(file.wstring());
#else
    return QFile::decodeName(file.c_str());
#endif
}

} // namespace

#ifndef _WIN32

namespace {

QString errno_text(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// What kind of entry a non-regular file is, for the reason a read or write was refused.
QString kind_of(mode_t mode)
{
    if (S_ISLNK(mode))
        return QStringLiteral("a symbolic link");
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("a device");
}

class Fd
{
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset(int fd)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

bool write_all(int fd, const char* data, qint64 size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

} // namespace

StateRead read_state_file_into(const std::filesystem::path& file, qint64 max_bytes,
                               QByteArray& bytes, QString* error, LinkAtPath links)
{
    bytes.resize(0);
    const QString name = display(file);
    const bool follow = links == LinkAtPath::Follow;
    auto refuse = [&](StateRead status, const QString& why) {
        bytes.resize(0);
        if (error)
            *error = why;
        return status;
    };
    // What is at the path decides before anything is opened: opening a FIFO or a
    // device can wait or have effects of its own.
    struct stat st
    {};
    if ((follow ? ::stat(file.c_str(), &st) : ::lstat(file.c_str(), &st)) != 0) {
        const int code = errno;
        if (code == ENOENT || code == ENOTDIR)
            return refuse(StateRead::Missing, QStringLiteral("%1 does not exist").arg(name));
        return refuse(StateRead::Failed,
                      QStringLiteral("Cannot open %1: %2").arg(name, errno_text(code)));
    }
    if (!S_ISREG(st.st_mode))
        return refuse(StateRead::NotRegular,
                      QStringLiteral("%1 is %2, not a file").arg(name, kind_of(st.st_mode)));
    // Something may be swapped in between: the open neither follows a link nor waits on
    // a FIFO, and what was opened is checked again.
    Fd fd(::open(file.c_str(),
                 O_RDONLY | (follow ? 0 : O_NOFOLLOW) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        const int code = errno;
        if (code == ELOOP)
            return refuse(StateRead::NotRegular,
                          QStringLiteral("%1 is a symbolic link, not a file").arg(name));
        if (code == ENOENT)
            return refuse(StateRead::Missing, QStringLiteral("%1 does not exist").arg(name));
        return refuse(StateRead::Failed,
                      QStringLiteral("Cannot open %1: %2").arg(name, errno_text(code)));
    }
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return refuse(StateRead::NotRegular, QStringLiteral("%1 is not a file").arg(name));
    if (st.st_size > max_bytes)
        return refuse(StateRead::TooLarge, QStringLiteral("%1 is larger than %2 bytes")
                                               .arg(name)
                                               .arg(max_bytes));
    // Read straight into the buffer, which keeps its memory from one read to the next.
    // The file may grow while it is read: one byte past the limit tells.
    qint64 got = 0;
    for (;;) {
        const qint64 room =
            std::min<qint64>(max_bytes + 1, std::max<qint64>(st.st_size + 1, got + 64 * 1024));
        if (bytes.size() < room)
            bytes.resize(int(room));
        if (got >= room)
            break;
        const ssize_t n = ::read(fd.get(), bytes.data() + got, size_t(room - got));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return refuse(StateRead::Failed,
                          QStringLiteral("Cannot read %1: %2").arg(name, errno_text(errno)));
        }
        if (n == 0)
            break;
        got += n;
    }
    if (got > max_bytes)
        return refuse(StateRead::TooLarge, QStringLiteral("%1 is larger than %2 bytes")
                                               .arg(name)
                                               .arg(max_bytes));
    bytes.resize(int(got));
    return StateRead::Ok;
}

StateFileBytes read_state_file(const std::filesystem::path& file, qint64 max_bytes,
                               LinkAtPath links)
{
    StateFileBytes result;
    result.status = read_state_file_into(file, max_bytes, result.bytes, &result.error, links);
    return result;
}

bool replace_state_file(const std::filesystem::path& path, const QList<QByteArray>& pieces,
                        StateAccess access, QString* error, LinkAtPath links)
{
    const QString name = display(path);
    auto fail = [&](const QString& why) {
        if (error)
            *error = QStringLiteral("Cannot write %1: %2").arg(name, why);
        return false;
    };
    std::filesystem::path file = path;
    struct stat st
    {};
    // A followed link stands for its final target, which may not exist yet.
    for (int hops = 0; links == LinkAtPath::Follow && ::lstat(file.c_str(), &st) == 0 &&
                       S_ISLNK(st.st_mode);
         ++hops) {
        std::error_code ec;
        const std::filesystem::path target = std::filesystem::read_symlink(file, ec);
        if (ec || hops == 40)
            return fail(errno_text(ec ? ec.value() : ELOOP));
        file = target.is_absolute() ? target : file.parent_path() / target;
    }
    mode_t keep_mode = 0;
    if (::lstat(file.c_str(), &st) == 0) {
        // Only a regular file (or a link in its own place) is replaced: a folder or a
        // device with the name must not be swapped for a file.
        if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
            return fail(QStringLiteral("it is %1, not a regular file").arg(kind_of(st.st_mode)));
        // A document the user write-protected is not replaced behind the protection: the
        // rename needs only the folder's permission. No write bit at all counts for root
        // too, who may write anything.
        if (links == LinkAtPath::Follow && S_ISREG(st.st_mode) &&
            ((st.st_mode & 0222) == 0 ||
             ::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) != 0))
            return fail(QStringLiteral("the file is write-protected"));
        // A regular file keeps its permissions; a link's target is not ours to look at.
        if (S_ISREG(st.st_mode))
            keep_mode = st.st_mode & 0777;
    }
    const std::filesystem::path folder =
        file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    const std::string base = file.filename().string();
    const mode_t create_mode = access == StateAccess::OwnerOnly ? 0600 : 0666;

    // A new file of our own, never one planted under the temporary name.
    std::filesystem::path temp;
    Fd fd;
    // The name carries this process's identity, so that a later start can tell a
    // temporary file left by a killed writer from one a live writer is filling.
    const std::string owner = identity_text(this_process()).toStdString();
    for (int attempt = 0; attempt < 100 && fd.get() < 0; ++attempt) {
        char random[9];
        std::snprintf(random, sizeof random, "%08x", QRandomGenerator::global()->generate());
        temp = folder / (base + "." + owner + "-" + random + ".tmp");
        const int opened = ::open(temp.c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, create_mode);
        if (opened >= 0) {
            fd.reset(opened);
            break;
        }
        if (errno != EEXIST)
            return fail(errno_text(errno));
    }
    if (fd.get() < 0)
        return fail(QStringLiteral("no free temporary name"));
    auto abandon = [&](int code) {
        ::close(fd.release());
        ::unlink(temp.c_str());
        return fail(errno_text(code));
    };
    if (access == StateAccess::OwnerOnly) {
        if (::fchmod(fd.get(), 0600) != 0)
            return abandon(errno);
    } else if (keep_mode != 0 && ::fchmod(fd.get(), keep_mode) != 0) {
        return abandon(errno);
    }
    // Every byte is on the disk before the rename: a crash or a full disk leaves the
    // old file, never a short one.
    for (const QByteArray& piece : pieces) {
        if (!write_all(fd.get(), piece.constData(), piece.size()))
            return abandon(errno);
    }
    if (::fsync(fd.get()) != 0)
        return abandon(errno);
    if (::close(fd.release()) != 0) {
        const int code = errno;
        ::unlink(temp.c_str());
        return fail(errno_text(code));
    }
    // rename replaces the directory entry itself: a link there is replaced, not
    // followed.
    if (::rename(temp.c_str(), file.c_str()) != 0) {
        const int code = errno;
        ::unlink(temp.c_str());
        return fail(errno_text(code));
    }
    // The rename itself reaches the disk with the folder; a failure here changes
    // nothing that was written.
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
        (void)::fsync(dir.get());
    return true;
}

bool remove_state_file(const std::filesystem::path& file)
{
    return ::unlink(file.c_str()) == 0;
}

#else // _WIN32

StateRead read_state_file_into(const std::filesystem::path& file, qint64 max_bytes,
                               QByteArray& bytes, QString* error, LinkAtPath links)
{
    StateFileBytes result = read_state_file(file, max_bytes, links);
    bytes = result.bytes;
    if (error)
        *error = result.error;
    return result.status;
}

StateFileBytes read_state_file(const std::filesystem::path& file, qint64 max_bytes,
                               LinkAtPath links)
{
    StateFileBytes result;
    const QString name = display(file);
    const QFileInfo info(name);
    const bool link_refused = info.isSymLink() && links == LinkAtPath::NotAFile;
    if (!info.exists() && !info.isSymLink()) {
        result.status = StateRead::Missing;
        result.error = QStringLiteral("%1 does not exist").arg(name);
        return result;
    }
    if (link_refused || !info.isFile()) {
        result.status = StateRead::NotRegular;
        result.error = QStringLiteral("%1 is not a file").arg(name);
        return result;
    }
    QFile in(name);
    if (!in.open(QIODevice::ReadOnly)) {
        result.error = QStringLiteral("Cannot open %1: %2").arg(name, in.errorString());
        return result;
    }
    result.bytes = in.read(max_bytes + 1);
    if (result.bytes.size() > max_bytes) {
        result.bytes.clear();
        result.status = StateRead::TooLarge;
        result.error = QStringLiteral("%1 is larger than %2 bytes").arg(name).arg(max_bytes);
        return result;
    }
    result.status = StateRead::Ok;
    return result;
}

bool replace_state_file(const std::filesystem::path& file, const QList<QByteArray>& pieces,
                        StateAccess access, QString* error, LinkAtPath links)
{
    const QString name = display(file);
    auto fail = [&](const QString& why) {
        if (error)
            *error = QStringLiteral("Cannot write %1: %2").arg(name, why);
        return false;
    };
    const QFileInfo info(name);
    if (info.isSymLink() && links == LinkAtPath::NotAFile)
        QFile::remove(name);
    else if (info.exists() && !info.isFile())
        return fail(QStringLiteral("it is not a regular file"));
    else if (links == LinkAtPath::Follow && info.exists() && !info.isWritable())
        return fail(QStringLiteral("the file is write-protected"));
    QSaveFile out(name);
    if (!out.open(QIODevice::WriteOnly))
        return fail(out.errorString());
    if (access == StateAccess::OwnerOnly)
        out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    for (const QByteArray& piece : pieces) {
        if (out.write(piece) != piece.size()) {
            const QString why = out.errorString();
            out.cancelWriting();
            return fail(why);
        }
    }
    if (!out.flush()) {
        const QString why = out.errorString();
        out.cancelWriting();
        return fail(why);
    }
    if (!out.commit())
        return fail(out.errorString());
    return true;
}

bool remove_state_file(const std::filesystem::path& file)
{
    return QFile::remove(display(file));
}

#endif

bool replace_state_file(const std::filesystem::path& file, const QByteArray& bytes,
                        StateAccess access, QString* error, LinkAtPath links)
{
    return replace_state_file(file, QList<QByteArray>{bytes}, access, error, links);
}

namespace {

// The process whose replace_state_file made the temporary file `name` for a file named
// `for_name` (any when empty): "<file name>.<pid>-<started>-<8 hex digits>.tmp".
std::optional<ProcessIdentity> temporary_owner(const QString& name, const QString& for_name)
{
    if (!name.endsWith(QLatin1String(".tmp")))
        return std::nullopt;
    const QString stem = name.chopped(4);
    const int dot = stem.lastIndexOf(QLatin1Char('.'));
    const int dash = stem.lastIndexOf(QLatin1Char('-'));
    if (dot <= 0 || dash < dot || stem.size() - dash - 1 != 8)
        return std::nullopt;
    if (!for_name.isEmpty() && stem.left(dot) != for_name)
        return std::nullopt;
    for (const QChar c : stem.mid(dash + 1)) {
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
              (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return std::nullopt;
    }
    return identity_from_text(stem.mid(dot + 1, dash - dot - 1));
}

} // namespace

int remove_abandoned_state_temporaries(const std::filesystem::path& folder,
                                       const std::filesystem::path& file_name)
{
    int removed = 0;
    const QString for_name = file_name.empty() ? QString() : display(file_name);
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::optional<ProcessIdentity> owner =
            temporary_owner(display(it->path().filename()), for_name);
        if (!owner || *owner == this_process() || process_is_running(*owner))
            continue;
        std::error_code kind_ec;
        const std::filesystem::file_status st = it->symlink_status(kind_ec);
        if (kind_ec || !(std::filesystem::is_regular_file(st) || std::filesystem::is_symlink(st)))
            continue;
        if (remove_state_file(it->path()))
            ++removed;
    }
    return removed;
}

} // namespace vesk::platform
