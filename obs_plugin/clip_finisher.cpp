#include "obs_plugin/clip_finisher.h"

#include "obs_plugin/clip_files.h"
#include "obs_plugin/obs_text.h"

#include <obs.h>

#include <QThread>

#include <exception>

namespace fs = std::filesystem;

namespace vesk::obs_bridge {

ClipFinisher::ClipFinisher(Deliver deliver, Remux remux)
    : deliver_(std::move(deliver)), remux_(std::move(remux))
{
    thread_ = QThread::create([this] { run(); });
    thread_->setObjectName(QStringLiteral("vesk-clip-finisher"));
    thread_->start();
}

ClipFinisher::~ClipFinisher()
{
    stop();
}

void ClipFinisher::submit(FinishJob job)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!stopping_) {
            jobs_.push_back(std::move(job));
            wake_.notify_one();
            return;
        }
    }
    finish(job, false);
}

std::size_t ClipFinisher::pending() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return jobs_.size() + (busy_ ? 1 : 0);
}

void ClipFinisher::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        wake_.notify_one();
    }
    if (thread_) {
        thread_->wait();
        delete thread_;
        thread_ = nullptr;
    }
}

void ClipFinisher::run()
{
    for (;;) {
        FinishJob job;
        bool remux = false;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty())
                return; // stopping, and everything was delivered
            job = std::move(jobs_.front());
            jobs_.pop_front();
            busy_ = true;
            // Once unload asked us to stop, waiting clips are handed over as they are.
            remux = job.remux && !stopping_;
        }
        finish(job, remux);
        std::lock_guard<std::mutex> lock(mutex_);
        busy_ = false;
    }
}

void ClipFinisher::finish(const FinishJob& job, bool remux)
{
    try {
        if (remux && remux_)
            remux_(job.clip); // on failure the clip stays as it was
        if (!job.link_folder.empty())
            mirror_hard_link(job.clip, job.link_folder);
    } catch (const std::exception& e) {
        blog(LOG_WARNING, "[vesk-clips] pipeline error: %s", e.what());
    }
    try {
        if (deliver_)
            deliver_(job.clip);
    } catch (const std::exception& e) {
        blog(LOG_WARNING, "[vesk-clips-plugin] enqueue failed: %s", e.what());
    }
}

} // namespace vesk::obs_bridge
