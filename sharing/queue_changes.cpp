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
    std::unique_ptr<QueueFileLock> lock; // may already hold our place in line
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
        auto job = std::make_shared<Job>();
        if (jobs.empty()) {
            // Nothing of ours waits: when the lock is free, no thread hop. When it is held,
            // the Try may have taken the next turn for us, which the background thread
            // keeps while it waits.
            job->lock = std::make_unique<QueueFileLock>(lock_file, QueueFileLock::Wait::Try);
            if (job->lock->failed())
                return ChangeOutcome::Failed;
            if (job->lock->locked()) {
                const bool succeeded = change();
                job->lock.reset();
                return succeeded ? ChangeOutcome::Done : ChangeOutcome::Failed;
            }
        } else {
            // Behind a change of ours that waits: taking the gate now could shut that
            // change out.
            job->lock = std::make_unique<QueueFileLock>(lock_file, QueueFileLock::Wait::Later);
            if (job->lock->failed())
                return ChangeOutcome::Failed;
        }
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
            const bool succeeded = job->lock->wait_for_turn() && job->change();
            job->lock.reset();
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
