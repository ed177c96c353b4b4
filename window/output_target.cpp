#include "window/output_target.h"

#include "model/paths.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryFile>

#include <cstdio>
#include <system_error>

namespace vesk::editor {

namespace fs = std::filesystem;

bool same_existing_file(const fs::path& a, const fs::path& b)
{
    if (a.empty() || b.empty())
        return false;
    std::error_code ec;
    const bool same = fs::equivalent(a, b, ec);
    return !ec && same;
}

fs::path input_overwritten_by(const fs::path& output, const std::vector<fs::path>& inputs)
{
    for (const fs::path& in : inputs) {
        if (same_existing_file(output, in))
            return in;
    }
    return {};
}

QString output_folder_problem(const fs::path& output)
{
    fs::path folder = output.parent_path();
    if (folder.empty())
        folder = fs::current_path();
    const QString folder_text = to_qstring(folder);
    const QFileInfo info(folder_text);
    if (!info.exists())
        return QStringLiteral("Cannot write to %1: %2")
            .arg(folder_text, QStringLiteral("the folder does not exist"));
    if (!info.isDir())
        return QStringLiteral("Cannot write to %1: %2")
            .arg(folder_text, QStringLiteral("it is not a folder"));
    // Asking for permission bits says nothing about read-only mounts or ACLs: create a
    // file and see.
    QTemporaryFile probe(folder_text + QStringLiteral("/.vesk-write-test-XXXXXX"));
    if (!probe.open())
        return QStringLiteral("Cannot write to %1: %2").arg(folder_text, probe.errorString());
    return {};
}

fs::path temporary_output_for(const fs::path& output)
{
    const fs::path folder = output.parent_path();
    for (;;) {
        const QString name =
            QStringLiteral(".vesk-%1-%2.partial.mp4")
                .arg(QCoreApplication::applicationPid())
                .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        const fs::path candidate = folder / to_path(name);
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(candidate, ec)))
            return candidate;
    }
}

bool commit_output(const fs::path& temporary, const fs::path& output, QString* error)
{
    std::error_code ec;
    fs::rename(temporary, output, ec);
    if (!ec)
        return true;
    if (error)
        *error = QStringLiteral("Cannot write %1: %2")
                     .arg(to_qstring(output), QString::fromLocal8Bit(ec.message().c_str()));
    discard_output(temporary);
    return false;
}

void discard_output(const fs::path& temporary)
{
    if (temporary.empty())
        return;
    std::error_code ec;
    fs::remove(temporary, ec);
}

} // namespace vesk::editor
