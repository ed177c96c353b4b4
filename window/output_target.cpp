#include "window/output_target.h"

#include "model/paths.h"
#include "platform/app_data.h"
#include "platform/process_identity.h"
#include "platform/state_files.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryFile>

#include <cstdio>
#include <optional>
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

namespace {

const QString kPartialPrefix = QStringLiteral(".vesk-");
const QString kPartialSuffix = QStringLiteral(".partial.mp4");

// The record of a temporary output: in the application data folder, named after the
// temporary file, holding its full path.
fs::path record_of(const fs::path& temporary)
{
    return partial_outputs_dir() / temporary.filename();
}

// The writer a temporary output's name says: ".vesk-<pid>-<started>-<8 hex>.partial.mp4".
std::optional<platform::ProcessIdentity> partial_owner(const QString& name)
{
    if (!name.startsWith(kPartialPrefix) || !name.endsWith(kPartialSuffix))
        return std::nullopt;
    const QString middle = name.mid(kPartialPrefix.size(),
                                    name.size() - kPartialPrefix.size() - kPartialSuffix.size());
    const int dash = middle.lastIndexOf(QLatin1Char('-'));
    if (dash < 0 || middle.size() - dash - 1 != 8)
        return std::nullopt;
    return platform::identity_from_text(middle.left(dash));
}

void forget(const fs::path& temporary)
{
    if (!temporary.empty())
        platform::remove_state_file(record_of(temporary));
}

} // namespace

fs::path partial_outputs_dir()
{
    return app_data_dir() / "partial_outputs";
}

fs::path temporary_output_for(const fs::path& output)
{
    const fs::path folder = output.parent_path();
    const QString owner = platform::identity_text(platform::this_process());
    for (;;) {
        const QString name = kPartialPrefix + owner + QLatin1Char('-') +
                             QStringLiteral("%1").arg(QRandomGenerator::global()->generate(), 8, 16,
                                                      QLatin1Char('0')) +
                             kPartialSuffix;
        const fs::path candidate = folder / to_path(name);
        std::error_code ec;
        if (fs::exists(fs::symlink_status(candidate, ec)))
            continue;
        // Recorded before ffmpeg starts, so that a later start finds the file even when
        // this program is killed; a record that cannot be written only loses that.
        platform::create_private_dir(partial_outputs_dir());
        std::error_code absolute_ec;
        const fs::path whole = fs::absolute(candidate, absolute_ec);
        platform::replace_state_file(record_of(candidate),
                                     to_qstring(absolute_ec ? candidate : whole).toUtf8());
        return candidate;
    }
}

fs::path job_folder_for(const fs::path& output)
{
    const fs::path folder = output.parent_path();
    for (;;) {
        const QString name =
            QStringLiteral(".vesk-%1-%2.render")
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
    if (!ec) {
        forget(temporary);
        return true;
    }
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
    forget(temporary);
}

int remove_abandoned_outputs()
{
    int removed = 0;
    const fs::path dir = partial_outputs_dir();
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path record = it->path();
        const std::optional<platform::ProcessIdentity> owner =
            partial_owner(to_qstring(record.filename()));
        if (!owner || *owner == platform::this_process() || platform::process_is_running(*owner))
            continue;
        // Only the file the record is named after is removed, wherever the record says
        // it is: nothing else can be named through a record.
        const platform::StateFileBytes read = platform::read_state_file(record, 64 * 1024);
        const fs::path partial = to_path(QString::fromUtf8(read.bytes));
        if (read.status == platform::StateRead::Ok && partial.filename() == record.filename()) {
            std::error_code kind_ec;
            const fs::file_status st = fs::symlink_status(partial, kind_ec);
            if (!kind_ec && (fs::is_regular_file(st) || fs::is_symlink(st)) &&
                platform::remove_state_file(partial))
                ++removed;
        }
        platform::remove_state_file(record);
    }
    return removed;
}

} // namespace vesk::editor
