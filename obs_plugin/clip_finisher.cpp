/*
 * Runs the post-save work for clips on two serial worker threads: the first hands each clip to the
 * delivery hook, then posts its re-mux and link job to the second. Stopping drains the delivery
 * worker before the re-mux worker. Jobs posted during that drain are still accepted and run with
 * stopping true, which skips the re-mux but keeps the link. Hook exceptions derived from
 * std::exception are logged, not passed on.
 */
#include "obs_plugin/clip_finisher.h"

#include "media/tools/faststart.h"
#include "obs_plugin/clip_files.h"
#include "obs_plugin/obs_text.h"

#include <obs.h>

#include <QThread>

#include <exception>
#include <system_error>

namespace fs = std::filesystem;

namespace vesk::obs_bridge {

SerialWorker::SerialWorker(const char* name)
{
    thread_ = QThread::create([this] { run(); });
    thread_->setObjectName(QString::fromLatin1(name));
    thread_->start();
}

SerialWorker::~SerialWorker()
{
    stop();
}

bool SerialWorker::post(Task task)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_)
        return false;
    tasks_.push_back(std::move(task));
    wake_.notify_one();
    return true;
}

bool SerialWorker::stopping() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return stopping_;
}

std::size_t SerialWorker::pending() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A task taken off the queue but still running counts through busy_, so this reaches 0 only
    // after the last task returns.
    return tasks_.size() + (busy_ ? 1 : 0);
}

void SerialWorker::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        wake_.notify_one();
    }
    // A second call, such as the destructor's after an explicit stop(), finds thread_ null and
    // only sets the flag again.
    if (thread_) {
        thread_->wait();
        delete thread_;
        thread_ = nullptr;
    }
}

void SerialWorker::run()
{
    for (;;) {
        Task task;
        bool stopping = false;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            // An empty queue after the wait means stopping_ is set, so the thread ends only once
            // every queued task has run.
            if (tasks_.empty())
                return; // stopping, and everything ran
            task = std::move(tasks_.front());
            tasks_.pop_front();
            busy_ = true;
            // Read when the task is dequeued, so only tasks taken after stop() see true.
            stopping = stopping_;
        }
        task(stopping);
        std::lock_guard<std::mutex> lock(mutex_);
        busy_ = false;
    }
}

bool remove_remux_leftover(const fs::path& clip)
{
    if (!media::faststart_accepts(clip))
        return false;
    std::error_code ec;
    // fs::remove returns false both when no temporary file exists and on an error, which ec
    // absorbs.
    return fs::remove(media::faststart_temp_path(clip), ec);
}

ClipFinisher::ClipFinisher(Deliver deliver, Remux remux)
    : deliver_(std::move(deliver)), remux_(std::move(remux))
{}

ClipFinisher::~ClipFinisher()
{
    stop();
}

void ClipFinisher::submit(FinishJob job)
{
    const bool taken = delivery_.post([this, job](bool) {
        deliver(job.clip);
        // Re-muxed after it is queued, into the same path, so the queue entry holds.
        if (!remuxer_.post([this, job](bool stopping) { finish(job, job.remux && !stopping); }))
            finish(job, false);
    });
    // The delivery worker is stopping: the clip is delivered and linked on the caller's thread,
    // without a re-mux.
    if (!taken) {
        deliver(job.clip);
        finish(job, false);
    }
}

void ClipFinisher::resume(std::function<std::vector<fs::path>()> queued, bool remux)
{
    // Posted to the re-mux worker, so the listing and these re-muxes run in turn with the
    // session's own re-mux jobs, never beside them.
    remuxer_.post([this, queued = std::move(queued), remux](bool) {
        std::vector<fs::path> clips;
        try {
            // A throwing listing is logged and leaves clips empty, so nothing is resumed.
            clips = queued();
        } catch (const std::exception& e) {
            blog(LOG_WARNING, "[vesk-clips] pipeline error: %s", e.what());
        }
        for (const fs::path& clip : clips) {
            if (remove_remux_leftover(clip))
                blog(LOG_INFO, "[vesk-clips-plugin] removed an interrupted re-mux of %s",
                     path_to_utf8(clip).c_str());
            // At unload the running re-mux ends; the rest wait for the next session.
            if (!remux || remuxer_.stopping() || !remux_ || !media::faststart_accepts(clip) ||
                media::faststart_done(clip))
                continue;
            std::error_code ec;
            if (!fs::is_regular_file(clip, ec))
                continue;
            try {
                remux_(clip);
            } catch (const std::exception& e) {
                blog(LOG_WARNING, "[vesk-clips] pipeline error: %s", e.what());
            }
        }
    });
}

std::size_t ClipFinisher::pending() const
{
    return delivery_.pending() + remuxer_.pending();
}

void ClipFinisher::stop()
{
    delivery_.stop(); // every clip reaches the hook; their re-mux jobs are posted
    remuxer_.stop();
}

void ClipFinisher::deliver(const fs::path& clip)
{
    try {
        if (deliver_)
            deliver_(clip);
    } catch (const std::exception& e) {
        blog(LOG_WARNING, "[vesk-clips-plugin] enqueue failed: %s", e.what());
    }
}

void ClipFinisher::finish(const FinishJob& job, bool remux)
{
    try {
        if (remux && remux_)
            remux_(job.clip); // on failure the clip stays as it was
        // The link comes after the re-mux, so it points at the file the re-mux left in place.
        if (!job.link_folder.empty())
            mirror_hard_link(job.clip, job.link_folder);
    } catch (const std::exception& e) {
        blog(LOG_WARNING, "[vesk-clips] pipeline error: %s", e.what());
    }
}

} // namespace vesk::obs_bridge
