#pragma once
// Reading and replacing the small state files both programs keep (stored login, queue,
// settings, layout, aliases). Whatever sits at a state path, the file is read only when
// it is a regular file, and a write replaces the path itself:
//  - a symbolic link at the path is neither read through nor written through; a write
//    puts a regular file in the link's place and leaves the link's target alone;
//  - a FIFO, socket or device is never opened in a way that waits on it, reads as not
//    a file and is never swapped for one;
//  - a write goes to a new temporary file beside the target, created exclusively and
//    named after the writing process, and is renamed over the path only once every byte
//    reached the disk.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <filesystem>

namespace vesk::platform {

enum class StateRead {
    Ok,
    Missing,    // nothing at the path (or a folder on the way is missing)
    NotRegular, // a link, folder, FIFO, socket or device
    TooLarge,   // more than the allowed bytes
    Failed,     // any other error (permissions, I/O)
};

struct StateFileBytes
{
    StateRead status = StateRead::Failed;
    QByteArray bytes; // the whole file, when status is Ok
    QString error;    // the reason, when status is not Ok
};

// What a symbolic link at the path means.
enum class LinkAtPath {
    NotAFile, // state files: a link is not read through and is replaced on write
    Follow,   // documents the user named (projects): the link's target is the file
};

// The whole file at `file` when it is a regular file of at most max_bytes. Never blocks
// on what is at the path; a final symbolic link is followed only with Follow.
StateFileBytes read_state_file(const std::filesystem::path& file, qint64 max_bytes,
                               LinkAtPath links = LinkAtPath::NotAFile);

// The same into `bytes` (emptied when the status is not Ok), whose memory is reused: a
// caller that reads one large file again and again keeps one buffer for it.
StateRead read_state_file_into(const std::filesystem::path& file, qint64 max_bytes,
                               QByteArray& bytes, QString* error = nullptr,
                               LinkAtPath links = LinkAtPath::NotAFile);

enum class StateAccess {
    Default,   // the mode new files get (0666 less the umask)
    OwnerOnly, // 0600 from creation on, for files holding a secret
};

// Replaces the regular file at `file` (or puts one where there is nothing) with one
// holding `bytes`, atomically: readers see the old file or the new one. A symbolic link
// at the path is itself replaced (NotAFile) or stands for its final target (Follow).
// A folder, FIFO, socket or device is refused and left as it is, and so is, with
// Follow, a file that cannot be opened for writing or has no write permission at all.
// False with the reason in *error when any step fails; the path is then as it was and
// no temporary file is left behind.
bool replace_state_file(const std::filesystem::path& file, const QByteArray& bytes,
                        StateAccess access = StateAccess::Default, QString* error = nullptr,
                        LinkAtPath links = LinkAtPath::NotAFile);
// The same with the bytes given as pieces, written one after the other.
bool replace_state_file(const std::filesystem::path& file, const QList<QByteArray>& pieces,
                        StateAccess access = StateAccess::Default, QString* error = nullptr,
                        LinkAtPath links = LinkAtPath::NotAFile);

// Removes the entry at `file` itself (a link, never its target). True when something
// was removed.
bool remove_state_file(const std::filesystem::path& file);

// Removes from `folder` the temporary files of replace_state_file whose writer no longer
// runs (a program killed between writing and renaming leaves one), for the file named
// `file_name` or, when it is empty, for any file. What a live process is writing stays.
// Returns how many were removed.
int remove_abandoned_state_temporaries(const std::filesystem::path& folder,
                                       const std::filesystem::path& file_name = {});

} // namespace vesk::platform
