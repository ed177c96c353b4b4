#include "sharing/queue_changes.h"

#include "sharing/queue_lock.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace fs = std::filesystem;

namespace vesk::queue {

namespace {

struct Job
{
    fs::path lock_file;
    std::function<bool()> change;
    bool done = false;
    bool succeeded = false;
};

class ChangeLine
{
public:
    ~ChangeLine()
    {
        std::unique_lock<std::mutex> lock(mutex);
        stopping = true;
        work.notify_all();
        if (!worker.joinable())
            return;
        if (waiting_for_lock) {
            // Blocked in the operating system's lock wait, which nothing but the holder
            // ends: the program is ending, and the thread ends with it.
            lock.unlock();
            worker.detach();
            return;
        }
        lock.unlock();
        worker.join();
    }

    ChangeOutcome run(const fs::path& lock_file, std::function<bool()> change,
                      std::chrono::milliseconds wait)
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (jobs.empty()) {
            // Nothing of ours waits: when the lock is free, no thread hop.
            const QueueFileLock file_lock(lock_file, QueueFileLock::Wait::Try);
            if (file_lock.failed())
                return ChangeOutcome::Failed;
            if (file_lock.locked())
                return change() ? ChangeOutcome::Done : ChangeOutcome::Failed;
        }
        auto job = std::make_shared<Job>();
        job->lock_file = lock_file;
        job->change = std::move(change);
        jobs.push_back(job);
        if (!worker.joinable())
            worker = std::thread([this] { serve(); });
        work.notify_all();
        if (!finished.wait_for(lock, wait, [&] { return job->done; }))
            return ChangeOutcome::Pending;
        return job->succeeded ? ChangeOutcome::Done : ChangeOutcome::Failed;
    }

private:
    void serve()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            work.wait(lock, [&] { return stopping || !jobs.empty(); });
            if (stopping)
                return;
            const std::shared_ptr<Job> job = jobs.front();
            waiting_for_lock = true;
            lock.unlock();
            bool succeeded = false;
            {
                const QueueFileLock file_lock(job->lock_file, QueueFileLock::Wait::Block);
                succeeded = file_lock.locked() && job->change();
            }
            lock.lock();
            waiting_for_lock = false;
            jobs.pop_front();
            job->done = true;
            job->succeeded = succeeded;
            job->change = nullptr; // what it holds goes now, not with the last waiter
            finished.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable work;     // a job arrived, or the program ends
    std::condition_variable finished; // a job is done
    std::deque<std::shared_ptr<Job>> jobs; // the first is the one being served
    std::thread worker;
    bool waiting_for_lock = false;
    bool stopping = false;
};

ChangeLine& change_line()
{
    static ChangeLine line;
    return line;
}

} // namespace

ChangeOutcome run_queue_change(const fs::path& lock_file, std::function<bool()> change,
                               std::chrono::milliseconds wait)
{
    return change_line().run(lock_file, std::move(change), wait);
}

} // namespace vesk::queue
