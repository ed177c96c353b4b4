#pragma once
// The lock that writers of the pending-clips queue take in turn: an advisory lock of
// the operating system (flock on Linux, LockFileEx on Windows) on a lock file beside the
// queue ("queue.json.lock"). The lock file is created once and stays in place, so taking
// the lock writes nothing to disk and a watcher of the folder sees no change; a
// process that dies holding the lock gives it up with its open files.

#include <filesystem>

namespace vesk::queue {

// The lock file of a queue file: its name with ".lock" appended.
std::filesystem::path lock_file_for(const std::filesystem::path& queue_file);

class QueueFileLock
{
public:
    enum class Wait {
        Try,   // take the lock only when it is free now
        Block, // wait until the holder gives it up
    };

    // Opens (creating when missing) the lock file and takes the lock. A link, folder or
    // other non-regular entry at the lock file's name is never followed or waited on:
    // the lock then fails.
    QueueFileLock(const std::filesystem::path& lock_file, Wait wait);
    ~QueueFileLock();
    QueueFileLock(const QueueFileLock&) = delete;
    QueueFileLock& operator=(const QueueFileLock&) = delete;

    bool locked() const { return is_locked; }
    // The lock file could not be opened or locked for another reason than a holder:
    // waiting does not help.
    bool failed() const { return has_failed; }

private:
#ifdef _WIN32
    void* handle = nullptr;
#else
    int fd = -1;
#endif
    bool is_locked = false;
    bool has_failed = false;
};

} // namespace vesk::queue
