#pragma once
// The lock that writers of the pending-clips queue take in turn: advisory locks of the
// operating system (open-file-description fcntl locks on Linux, LockFileEx on Windows)
// on a lock file beside the queue ("queue.json.lock"). The lock file is created once and
// stays in place, so taking the lock writes nothing to disk and a watcher of the folder
// sees no change; a process that dies holding the lock gives it up with its open files.
//
// Two one-byte locks make the turns fair. The write lock (byte 1) is held for the
// change; the gate (byte 0) is held by the next writer while it waits for the write
// lock, and given up once it has it. A writer that just finished must pass the gate
// again, so it cannot take the write lock back before the one that waited: the
// operating system wakes a waiter when a lock is given up but does not hand the lock to
// it, and a writer in a tight loop would otherwise win nearly every time.

#include <filesystem>

namespace vesk::queue {

// The lock file of a queue file: its name with ".lock" appended.
std::filesystem::path lock_file_for(const std::filesystem::path& queue_file);

class QueueFileLock
{
public:
    enum class Wait {
        Try,   // take the lock only when it is free now; when it is held and no one else
               // waits, keep the gate (the next turn) until wait_for_turn or destruction
        Block, // wait for our turn
        Later, // only open the lock file; wait_for_turn takes the turn
    };

    // Opens (creating when missing) the lock file and takes the lock. A link, folder or
    // other non-regular entry at the lock file's name is never followed or waited on:
    // the lock then fails.
    QueueFileLock(const std::filesystem::path& lock_file, Wait wait);
    ~QueueFileLock();
    QueueFileLock(const QueueFileLock&) = delete;
    QueueFileLock& operator=(const QueueFileLock&) = delete;

    // After a Try or Later that did not lock: waits for the turn (keeping the place in line the
    // Try may have taken). The locks belong to this object, not to a thread, so another
    // thread may do the waiting. True when locked.
    bool wait_for_turn();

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
    bool holds_gate = false;
    bool is_locked = false;
    bool has_failed = false;
};

} // namespace vesk::queue
