/*
 * Collects the paths of ffmpeg executables: the one on the executable search path and, where they
 * exist, copies in fixed installation folders. Entries that resolve to the same file are then
 * dropped. Every call looks on disk again, and nothing is kept between calls.
 */
#include "media/tools/ffmpeg_locator.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>

namespace vesk::media {

QString find_ffmpeg()
{
    return QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
}

QString find_ffprobe()
{
    return QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
}

void append_if_exists(QStringList& list, const QString& candidate)
{
    // Only existence is checked, so a folder at that path would be appended too.
    if (QFileInfo::exists(candidate))
        list.append(candidate);
}

QString candidate_key(const QString& candidate)
{
    // canonicalFilePath is empty for a path that does not exist, so the text itself then serves as
    // the key.
    QString key = QFileInfo(candidate).canonicalFilePath();
    if (key.isEmpty())
        key = candidate;
#ifdef _WIN32
    key = key.toLower();
#endif
    return key;
}

QStringList unique_candidates(const QStringList& candidates)
{
    QStringList out;
    QSet<QString> seen;
    // Order is kept and the first of each key wins, so the search-path result stays ahead of an
    // installation-folder copy of the same file.
    for (const QString& c : candidates) {
        const QString key = candidate_key(c);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        out.append(c);
    }
    return out;
}

namespace {

#ifdef _WIN32
QString env_or(const char* name, const QString& fallback)
{
    return qEnvironmentVariableIsSet(name) ? qEnvironmentVariable(name) : fallback;
}

// Subfolders of `dir` whose names match `pattern`, sorted by name.
QStringList subfolders(const QString& dir, const QString& pattern)
{
    QStringList out;
    const QDir d(dir);
    // Name order is text order, so a build folder "ffmpeg-10" is listed before "ffmpeg-9".
    const QStringList names = d.entryList({pattern}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names)
        out.append(d.filePath(name));
    return out;
}
#endif

} // namespace

QStringList ffmpeg_candidates()
{
    QStringList list;
    const QString on_path = find_ffmpeg();
    if (!on_path.isEmpty())
        list.append(on_path);
#ifdef _WIN32
    const QString pf = env_or("ProgramFiles", QStringLiteral("C:/Program Files"));
    const QString pf86 = env_or("ProgramFiles(x86)", QStringLiteral("C:/Program Files (x86)"));
    append_if_exists(list, pf + QStringLiteral("/obs-studio/bin/64bit/ffmpeg.exe"));
    append_if_exists(list, pf86 + QStringLiteral("/obs-studio/bin/64bit/ffmpeg.exe"));
    const QString local = qEnvironmentVariable("LOCALAPPDATA");
    // Without LOCALAPPDATA the WinGet paths would start at the root, so they are skipped.
    if (!local.isEmpty()) {
        append_if_exists(list, local + QStringLiteral("/Microsoft/WinGet/Links/ffmpeg.exe"));
        const QString packages = local + QStringLiteral("/Microsoft/WinGet/Packages");
        // Two levels deep: each package folder matching "*.FFmpeg_*", then each "ffmpeg-*" build
        // inside it, whose bin folder holds the executable.
        for (const QString& package : subfolders(packages, QStringLiteral("*.FFmpeg_*")))
            for (const QString& build : subfolders(package, QStringLiteral("ffmpeg-*")))
                append_if_exists(list, build + QStringLiteral("/bin/ffmpeg.exe"));
    }
    append_if_exists(list, QStringLiteral("C:/ProgramData/chocolatey/bin/ffmpeg.exe"));
#else
    append_if_exists(list, QStringLiteral("/usr/local/bin/ffmpeg"));
    append_if_exists(list, QStringLiteral("/usr/bin/ffmpeg"));
#endif
    // De-duplication runs last, so a fixed path that is the same file as the search-path result
    // appears once, at the front.
    return unique_candidates(list);
}

} // namespace vesk::media
