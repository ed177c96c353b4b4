#include "window/output_target.h"

#include "model/paths.h"
#include "platform/app_data.h"
#include "platform/process_identity.h"
#include "platform/state_files.h"

#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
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
const QString kJobSuffix = QStringLiteral(".render");

// The record of a temporary output or a render job's folder: in the application data
// folder, named after the file or folder, holding its full path.
fs::path record_of(const fs::path& temporary)
{
    return partial_outputs_dir() / temporary.filename();
}

// The writer a temporary output's or job folder's name says:
// ".vesk-<pid>-<started>-<8 hex><suffix>".
std::optional<platform::ProcessIdentity> owner_named(const QString& name, const QString& suffix)
{
    if (!name.startsWith(kPartialPrefix) || !name.endsWith(suffix))
        return std::nullopt;
    const QString middle =
        name.mid(kPartialPrefix.size(), name.size() - kPartialPrefix.size() - suffix.size());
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

// ".vesk-<this process>-<8 random hex><suffix>" in `folder`, not taken by anything there,
// recorded before anything is written to it, so that a later start finds it even when
// this program is killed; a record that cannot be written only loses that.
fs::path recorded_name_in(const fs::path& folder, const QString& suffix)
{
    const QString owner = platform::identity_text(platform::this_process());
    for (;;) {
        const QString name = kPartialPrefix + owner + QLatin1Char('-') +
                             QStringLiteral("%1").arg(QRandomGenerator::global()->generate(), 8, 16,
                                                      QLatin1Char('0')) +
                             suffix;
        const fs::path candidate = folder / to_path(name);
        std::error_code ec;
        if (fs::exists(fs::symlink_status(candidate, ec)))
            continue;
        platform::create_private_dir(partial_outputs_dir());
        std::error_code absolute_ec;
        const fs::path whole = fs::absolute(candidate, absolute_ec);
        platform::replace_state_file(record_of(candidate),
                                     to_qstring(absolute_ec ? candidate : whole).toUtf8());
        return candidate;
    }
}

// The names a render plan gives the files of its job folder ("graph.txt",
// "segments.txt", "segment-0001.txt", "segment-0001.mov"): the only entries a sweep
// removes from an abandoned one.
bool job_file_name(const QString& name)
{
    static const QRegularExpression pattern(
        QStringLiteral("^(graph\\.txt|segments\\.txt|segment-[0-9]{4,}\\.(txt|mov))$"));
    return pattern.match(name).hasMatch();
}

// Removes an abandoned job folder: the plan's files in it (a link itself, never what it
// names), then the folder when nothing else is left in it. A link in the folder's place
// is removed, never followed. True when anything was removed.
bool remove_abandoned_job_folder(const fs::path& folder)
{
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(folder, ec);
    if (ec)
        return false;
    if (fs::is_symlink(st))
        return platform::remove_state_file(folder);
    if (!fs::is_directory(st))
        return false;
    bool removed = false;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind_ec;
        const fs::file_status entry = it->symlink_status(kind_ec);
        if (!kind_ec && (fs::is_regular_file(entry) || fs::is_symlink(entry)) &&
            job_file_name(to_qstring(it->path().filename())))
            removed = platform::remove_state_file(it->path()) || removed;
    }
    std::error_code rmdir_ec;
    return fs::remove(folder, rmdir_ec) || removed;
}

} // namespace

fs::path partial_outputs_dir()
{
    return app_data_dir() / "partial_outputs";
}

fs::path temporary_output_for(const fs::path& output)
{
    return recorded_name_in(output.parent_path(), kPartialSuffix);
}

fs::path job_folder_for(const fs::path& output)
{
    return recorded_name_in(output.parent_path(), kJobSuffix);
}

void discard_job_folder(const fs::path& folder)
{
    if (folder.empty())
        return;
    std::error_code ec;
    fs::remove_all(folder, ec);
    forget(folder);
}

void forget_job_folder(const fs::path& folder)
{
    forget(folder);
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
        const QString name = to_qstring(record.filename());
        const std::optional<platform::ProcessIdentity> output_owner =
            owner_named(name, kPartialSuffix);
        const std::optional<platform::ProcessIdentity> job_owner = owner_named(name, kJobSuffix);
        const std::optional<platform::ProcessIdentity> owner =
            output_owner ? output_owner : job_owner;
        if (!owner || *owner == platform::this_process() || platform::process_is_running(*owner))
            continue;
        // Only the file or folder the record is named after is removed, wherever the
        // record says it is: nothing else can be named through a record.
        const platform::StateFileBytes read = platform::read_state_file(record, 64 * 1024);
        const fs::path partial = to_path(QString::fromUtf8(read.bytes));
        if (read.status == platform::StateRead::Ok && partial.filename() == record.filename()) {
            std::error_code kind_ec;
            const fs::file_status st = fs::symlink_status(partial, kind_ec);
            if (job_owner) {
                if (remove_abandoned_job_folder(partial))
                    ++removed;
            } else if (!kind_ec && (fs::is_regular_file(st) || fs::is_symlink(st)) &&
                       platform::remove_state_file(partial)) {
                ++removed;
            }
        }
        platform::remove_state_file(record);
    }
    return removed;
}

} // namespace vesk::editor
