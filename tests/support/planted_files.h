#pragma once
// Entries planted at a state file's path in place of the file: a symbolic link to
// someone else's file, a dangling link, a FIFO and a folder. Each plant remembers what
// it pointed at, so a test can check that reading did not block and that writing
// replaced the path itself and left the link's target alone.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtTest>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk::test {

enum class Plant {
    LinkToFile,   // a symlink to an existing file outside (the attacker's target)
    DanglingLink, // a symlink to a path where nothing exists yet
    Fifo,         // a named pipe: opening it for reading would wait for a writer
    Folder,       // a folder with the file's name
};

inline const char* plant_name(Plant p)
{
    switch (p) {
    case Plant::LinkToFile:
        return "symlink to a file";
    case Plant::DanglingLink:
        return "dangling symlink";
    case Plant::Fifo:
        return "FIFO";
    case Plant::Folder:
        return "folder";
    }
    return "?";
}

// The bytes the link target holds before and (it must) after.
inline QByteArray planted_target_bytes()
{
    return QByteArrayLiteral("someone else's file, not ours\n");
}

struct Planted
{
    Plant kind;
    std::filesystem::path path;   // the state file's path
    std::filesystem::path target; // the link's target (LinkToFile, DanglingLink)
};

// Plants `kind` at `path` (which must not exist), with a link target in `outside`.
inline Planted plant_at(const std::filesystem::path& path, Plant kind,
                        const std::filesystem::path& outside)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::remove_all(path, ec);
    fs::create_directories(outside, ec);
    Planted planted{kind, path, outside / (path.filename().string() + ".target")};
    fs::remove(planted.target, ec);
    switch (kind) {
    case Plant::LinkToFile: {
        QFile f(QFile::decodeName(planted.target.c_str()));
        if (f.open(QIODevice::WriteOnly))
            f.write(planted_target_bytes());
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                         QFileDevice::ReadGroup | QFileDevice::ReadOther);
        fs::create_symlink(planted.target, path, ec);
        break;
    }
    case Plant::DanglingLink:
        fs::create_symlink(planted.target, path, ec);
        break;
    case Plant::Fifo:
        ::mkfifo(path.c_str(), 0600);
        break;
    case Plant::Folder:
        fs::create_directory(path, ec);
        break;
    }
    return planted;
}

inline mode_t lstat_mode(const std::filesystem::path& path)
{
    struct stat st
    {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// After a write: the link's target is as it was (unchanged bytes and mode, or still
// absent); the path holds a regular file for links and stays what it was for a FIFO
// or folder, which are never swapped for a file.
inline void verify_target_untouched(const Planted& planted)
{
    namespace fs = std::filesystem;
    const mode_t mode = lstat_mode(planted.path);
    switch (planted.kind) {
    case Plant::LinkToFile: {
        QFile f(QFile::decodeName(planted.target.c_str()));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), planted_target_bytes());
        QCOMPARE(lstat_mode(planted.target) & 0777, mode_t(0644));
        break;
    }
    case Plant::DanglingLink:
        QVERIFY2(!fs::exists(fs::symlink_status(planted.target)),
                 "the write created the dangling link's target");
        break;
    case Plant::Fifo:
        QVERIFY(S_ISFIFO(mode));
        break;
    case Plant::Folder:
        QVERIFY(S_ISDIR(mode));
        break;
    }
}

// A write that replaced a link left a regular file of its own at the path.
inline void verify_link_replaced(const Planted& planted)
{
    if (planted.kind == Plant::LinkToFile || planted.kind == Plant::DanglingLink)
        QVERIFY2(S_ISREG(lstat_mode(planted.path)), "the link is still at the state path");
}

// Runs `fn` (a read of the planted path) on another thread. When it has not returned
// after a generous wait it is stuck on the FIFO, which is then opened for writing to
// free it, and *hung is set.
template <typename Fn> auto call_without_hanging(const Planted& planted, Fn fn, bool* hung)
{
    auto pending = std::async(std::launch::async, fn);
    *hung = pending.wait_for(std::chrono::seconds(20)) != std::future_status::ready;
    if (*hung) {
        const int fd = ::open(planted.path.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    }
    return pending.get();
}

} // namespace vesk::test

Q_DECLARE_METATYPE(vesk::test::Plant)
