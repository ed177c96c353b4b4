#pragma once
// Small helpers shared by the tests of the ffmpeg/ffprobe tools: a scoped environment
// variable (to hide ffmpeg with an empty PATH), stand-in executables written as shell
// scripts, and readers for what the tools produce.

#include "tests/support/media_fixtures.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <optional>

namespace vesk::test {

// Sets (or unsets, with nullopt) an environment variable for the life of the object.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, std::optional<QByteArray> value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name))
    {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    ~ScopedEnv()
    {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    bool had_;
    QByteArray old_;
};

// Makes `dir` the current folder for the life of the object, for tests of relative names.
class ScopedCurrentDir
{
public:
    explicit ScopedCurrentDir(const QString& dir) : saved_(QDir::currentPath())
    {
        ok_ = QDir::setCurrent(dir);
    }
    ~ScopedCurrentDir() { QDir::setCurrent(saved_); }
    bool ok() const { return ok_; }
    ScopedCurrentDir(const ScopedCurrentDir&) = delete;
    ScopedCurrentDir& operator=(const ScopedCurrentDir&) = delete;

private:
    QString saved_;
    bool ok_ = false;
};

// Writes an executable /bin/sh script `dir`/`name` with `body`; returns its path.
inline QString write_script(const QString& dir, const QString& name, const QByteArray& body,
                            const QByteArray& shebang = "#!/bin/sh\n")
{
    QDir().mkpath(dir);
    const QString path = QDir(dir).filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    f.write(shebang + body);
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

inline QByteArray read_all(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool write_all(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// The bytes of a file; "<missing>" when it cannot be read, so that a missing file never
// compares equal to an empty one.
inline QByteArray file_bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Files of `dir` other than `keep`, hidden ones included: what a run left behind.
inline QStringList leftovers(const QString& dir, const QStringList& keep)
{
    QStringList out;
    for (const QString& name :
         QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (!keep.contains(name))
            out << name;
    }
    return out;
}

// Order of the top-level MP4 boxes, e.g. {"ftyp", "moov", "mdat"}.
inline QStringList top_level_boxes(const QString& path)
{
    QStringList boxes;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return boxes;
    qint64 pos = 0;
    const qint64 size = f.size();
    while (pos + 8 <= size) {
        f.seek(pos);
        const QByteArray head = f.read(16);
        if (head.size() < 8)
            break;
        auto be = [&](int at, int n) {
            quint64 v = 0;
            for (int i = 0; i < n; ++i)
                v = (v << 8) | static_cast<unsigned char>(head[at + i]);
            return v;
        };
        quint64 box = be(0, 4);
        boxes << QString::fromLatin1(head.mid(4, 4));
        if (box == 1 && head.size() >= 16)
            box = be(8, 8);
        else if (box == 0)
            box = static_cast<quint64>(size - pos);
        if (box < 8)
            break;
        pos += static_cast<qint64>(box);
    }
    return boxes;
}

// A stand-in ffprobe in `dir`, found first on the search path while the returned object
// lives: the first run of each command line that holds `pattern` hangs (ffprobe starved
// by a busy machine, until it is killed), every other run is the real ffprobe. Each hung
// run leaves a file "hung-*" in `dir`.
class SlowOnceFfprobe
{
public:
    SlowOnceFfprobe(const QString& dir, const QString& pattern)
        : path_("PATH", QFile::encodeName(dir) + ':' + qgetenv("PATH")), dir_(dir)
    {
        const QString real = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
        ok_ = !real.isEmpty() &&
              !write_script(dir, QStringLiteral("ffprobe"),
                            QStringLiteral(
                                "case \"$*\" in *'%1'*)\n"
                                "  mark=\"%2/hung-$(printf '%s' \"$*\" | cksum | tr ' ' -)\"\n"
                                "  [ -e \"$mark\" ] || { : > \"$mark\"; exec /bin/sleep 600; };;\n"
                                "esac\n"
                                "exec '%3' \"$@\"\n")
                                .arg(pattern, dir, real)
                                .toUtf8())
                   .isEmpty();
    }
    bool ok() const { return ok_; }
    // The runs that hung so far.
    int hung() const
    {
        return QDir(dir_).entryList({QStringLiteral("hung-*")}, QDir::Files).size();
    }

private:
    ScopedEnv path_;
    QString dir_;
    bool ok_ = false;
};

// File names that trip up shells, URL parsers, filter syntax and image-sequence patterns.
inline QStringList awkward_names()
{
    return {QStringLiteral("with space.mp4"), QStringLiteral("it's \"quoted\".mp4"),
            QStringLiteral("percent %d 100%.mp4"), QStringLiteral("colon: and, comma.mp4"),
            QStringLiteral("Ünïcödé 片段.mp4")};
}

} // namespace vesk::test
