#pragma once
// The rules behind the editor window's project files: where autosaves go, when an
// autosave is offered for recovery, and the recent-projects list.

#include <QString>
#include <QStringList>

#include <filesystem>
#include <vector>

class QWidget;

namespace vesk::editor {

// "<project file>.autosave" beside the project file.
std::filesystem::path autosave_path_for(const std::filesystem::path& project_file);

// The autosave of a project without a file: "untitled-<pid>-<start>.veskproj" in the
// folder "autosave" of the application data folder. The start time keeps it apart from an
// earlier session that had the same process id. A `sequence` above 0 names a further
// file of the same session ("untitled-<pid>-<start>-<sequence>.veskproj"): each editor
// window writes its own, and a new project starts a new one. Nothing is created.
std::filesystem::path untitled_autosave_path(int sequence = 0);

// The lock a running editor holds on the untitled autosave it writes: "<file>.lock".
std::filesystem::path untitled_autosave_lock_path(const std::filesystem::path& autosave);

// The untitled autosaves in `folder` that no running editor holds the lock of, newest
// first (by last-write time).
std::vector<std::filesystem::path> unowned_untitled_autosaves(const std::filesystem::path& folder);

// Removes the unowned untitled autosaves beyond the newest `keep`, with their stale
// locks. Returns how many were removed.
int prune_untitled_autosaves(const std::filesystem::path& folder, int keep);

// True when a file or folder is found at the path; an error while looking counts as no.
bool path_exists(const std::filesystem::path& path);

// True when `autosave` exists and was written after `file` (a `file` whose time cannot
// be read counts as the oldest possible).
bool autosave_is_newer(const std::filesystem::path& file, const std::filesystem::path& autosave);

// Puts `path` first (removing every equal entry) and cuts the list to `cap` entries
// (a cap of 0 or less empties it).
QStringList with_recent_project(QStringList list, const QString& path, int cap);

// The entries of `list` that name an existing file or folder, in order.
QStringList existing_paths(const QStringList& list);

enum class RecoveryAnswer {
    Recover,   // Yes: load the autosave
    Discard,   // No: delete the autosave
    Dismissed, // Escape or the close button: keep both as they are
};

// The "Recover autosave" question about the project file named `file_name`. Escape and
// the title bar's close button are told apart from an explicit No.
RecoveryAnswer ask_recovery(QWidget* parent, const QString& file_name);

// The same question about an untitled project's autosave last written at `written`.
RecoveryAnswer ask_untitled_recovery(QWidget* parent, const QString& written);

} // namespace vesk::editor
