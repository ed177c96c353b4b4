/*
 * Handles project-file bookkeeping: autosave and lock paths, finding and pruning untitled
 * autosaves that no running editor holds, the recent-projects list, and the recovery question.
 * unowned_untitled_autosaves lists candidates newest first, and prune_untitled_autosaves keeps the
 * first keep of them. Ownership is tested through the QLockFile beside each autosave, so a live
 * editor must hold that lock for its untitled autosave to survive a sweep. Both recovery questions
 * share one message box that reports Escape and closing apart from No.
 */
#include "window/project_files.h"

#include "model/paths.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QKeyEvent>
#include <QLockFile>
#include <QMessageBox>

#include <algorithm>
#include <system_error>
#include <utility>

namespace vesk::editor {

namespace fs = std::filesystem;

fs::path autosave_path_for(const fs::path& project_file)
{
    fs::path autosave = project_file;
    // Appends to the whole name: "a.veskproj" becomes "a.veskproj.autosave".
    autosave += ".autosave";
    return autosave;
}

fs::path untitled_autosave_path(int sequence)
{
    // Taken once per process, so every tick of this session writes the same file.
    static const QString session =
        QStringLiteral("untitled-%1-%2")
            .arg(QCoreApplication::applicationPid())
            .arg(QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmsszzz")));
    // A sequence of 0 or less gives "untitled-<pid>-<stamp>.veskproj"; sequence 2 gives
    // "untitled-<pid>-<stamp>-2.veskproj".
    const QString name = sequence > 0 ? QStringLiteral("%1-%2.veskproj").arg(session).arg(sequence)
                                      : session + QStringLiteral(".veskproj");
    return app_data_dir() / "autosave" / to_path(name);
}

fs::path untitled_autosave_lock_path(const fs::path& autosave)
{
    fs::path lock = autosave;
    // Also appended to the whole name, so "x.veskproj" gets "x.veskproj.lock".
    lock += ".lock";
    return lock;
}

namespace {

bool is_untitled_autosave(const fs::path& file)
{
    const QString name = to_qstring(file.filename());
    return name.startsWith(QStringLiteral("untitled-")) &&
           name.endsWith(QStringLiteral(".veskproj"));
}

// True when a running editor holds the lock of `autosave`. A lock left by a process that
// is gone (killed, crashed) is stale and does not count, however young it is.
bool owned_by_running_editor(const fs::path& autosave)
{
    const fs::path lock_path = untitled_autosave_lock_path(autosave);
    // No lock file means no holder, and the lock is not probed.
    if (!path_exists(lock_path))
        return false;
    QLockFile lock(to_qstring(lock_path));
    // Age never makes the lock stale here; only an owner that is gone does, and tryLock then takes
    // it over.
    lock.setStaleLockTime(0);
    // Getting the lock means no live editor held it. It is released at once so the probe leaves
    // nothing held.
    if (lock.tryLock(0)) {
        lock.unlock();
        return false;
    }
    // Only a lock held by another live process counts. Other failures, such as a permission error,
    // read as unowned.
    return lock.error() == QLockFile::LockFailedError;
}

} // namespace

std::vector<fs::path> unowned_untitled_autosaves(const fs::path& folder)
{
    std::vector<std::pair<fs::file_time_type, fs::path>> found;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path file = it->path();
        std::error_code type_ec;
        // Only regular files named "untitled-…veskproj" are considered. An entry whose type cannot
        // be read is skipped.
        if (!is_untitled_autosave(file) || !it->is_regular_file(type_ec) || type_ec)
            continue;
        if (owned_by_running_editor(file))
            continue;
        std::error_code time_ec;
        const fs::file_time_type written = fs::last_write_time(file, time_ec);
        // A file whose write time cannot be read gets the minimum time and so sorts last.
        found.emplace_back(time_ec ? fs::file_time_type::min() : written, file);
    }
    // Newest first, so pruning drops the oldest.
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<fs::path> out;
    for (auto& entry : found)
        out.push_back(std::move(entry.second));
    return out;
}

int prune_untitled_autosaves(const fs::path& folder, int keep)
{
    const std::vector<fs::path> unowned = unowned_untitled_autosaves(folder);
    int removed = 0;
    // A negative keep counts as 0 and removes every unowned autosave. With keep 2 and 5 found, the
    // 3 oldest go.
    for (size_t i = static_cast<size_t>(std::max(keep, 0)); i < unowned.size(); ++i) {
        std::error_code ec;
        if (fs::remove(unowned[i], ec))
            ++removed;
        // The lock file is removed whether or not the autosave removal worked. Only autosave
        // removals are counted.
        fs::remove(untitled_autosave_lock_path(unowned[i]), ec);
    }
    return removed;
}

bool path_exists(const fs::path& path)
{
    std::error_code ec;
    // A path whose existence cannot be checked reads as absent.
    return fs::exists(path, ec) && !ec;
}

bool autosave_is_newer(const fs::path& file, const fs::path& autosave)
{
    if (!path_exists(autosave))
        return false;
    std::error_code ec;
    const fs::file_time_type autosave_time = fs::last_write_time(autosave, ec);
    if (ec)
        return false;
    fs::file_time_type file_time = fs::last_write_time(file, ec);
    // A project file whose time cannot be read counts as oldest, so any autosave with a readable
    // time is newer.
    if (ec)
        file_time = fs::file_time_type::min();
    return autosave_time > file_time;
}

QStringList with_recent_project(QStringList list, const QString& path, int cap)
{
    list.removeAll(path);
    list.prepend(path);
    // Example: [b, a, c] with path a and cap 2 gives [a, b]. A negative cap empties the list, the
    // new path included.
    while (!list.isEmpty() && list.size() > qMax(cap, 0))
        list.removeLast();
    return list;
}

QStringList existing_paths(const QStringList& list)
{
    QStringList out;
    for (const QString& entry : list) {
        // Keeps the list's order. Entries whose paths cannot be checked are dropped.
        if (path_exists(to_path(entry)))
            out << entry;
    }
    return out;
}

namespace {

// A Yes/No box whose Escape and close button answer neither: QMessageBox would take
// them for No, and No deletes the autosave.
class RecoveryBox : public QMessageBox
{
public:
    using QMessageBox::QMessageBox;
    // Set when Escape or the close button ended the box, so ask_recovery_text can tell that apart
    // from a No click.
    bool dismissed = false;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Escape) {
            dismissed = true;
            done(QMessageBox::Cancel);
            return;
        }
        // Every other key keeps QMessageBox's own handling.
        QMessageBox::keyPressEvent(event);
    }
    void closeEvent(QCloseEvent* event) override
    {
        dismissed = true;
        done(QMessageBox::Cancel);
        event->accept();
    }
};

} // namespace

RecoveryAnswer ask_recovery_text(QWidget* parent, const QString& text)
{
    RecoveryBox box(QMessageBox::Question, QStringLiteral("Recover autosave"), text,
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.setTextFormat(Qt::PlainText); // the file name is shown as it is
    // Enter picks Yes, which recovers.
    box.setDefaultButton(QMessageBox::Yes);
    box.exec();
    if (box.dismissed)
        return RecoveryAnswer::Dismissed;
    if (box.clickedButton() == box.button(QMessageBox::Yes))
        return RecoveryAnswer::Recover;
    if (box.clickedButton() == box.button(QMessageBox::No))
        return RecoveryAnswer::Discard;
    // Any outcome with neither button clicked also reads as dismissed, so nothing is deleted.
    return RecoveryAnswer::Dismissed;
}

RecoveryAnswer ask_recovery(QWidget* parent, const QString& file_name)
{
    return ask_recovery_text(parent,
                             QStringLiteral("An autosave of \"%1\" exists and is newer than the "
                                            "saved file.\nRecover from autosave?")
                                 .arg(file_name));
}

RecoveryAnswer ask_untitled_recovery(QWidget* parent, const QString& written)
{
    return ask_recovery_text(parent,
                             QStringLiteral("An autosave of an untitled project from %1 exists."
                                            "\nRecover from autosave?")
                                 .arg(written));
}

} // namespace vesk::editor
