#include "window/autosave_writer.h"

#include <QMetaObject>
#include <QMutexLocker>

#include <memory>
#include <utility>

namespace vesk::editor {

AutosaveWriter::AutosaveWriter(QObject* parent) : QObject(parent)
{
    // One thread: writes keep the order they were asked in.
    pool.setMaxThreadCount(1);
}

AutosaveWriter::~AutosaveWriter()
{
    pool.waitForDone();
}

void AutosaveWriter::write(ProjectContent content, std::filesystem::path target,
                           std::function<void(bool written)> after_write,
                           std::function<void(bool written)> done)
{
    ++in_flight;
    // Shared, not copied: the task is a std::function, which must be copyable.
    auto job = std::make_shared<ProjectContent>(std::move(content));
    pool.start([this, job, target = std::move(target), after_write = std::move(after_write),
                done = std::move(done)] {
        const bool written = write_project_file(target, *job);
        job->clips.clear();
        if (after_write)
            after_write(written);
        {
            QMutexLocker lock(&ended_mutex);
            ended.push_back({done, written});
        }
        // The destructor waits for this task, so the writer is still there; a call still
        // queued when it goes is dropped with it.
        QMetaObject::invokeMethod(this, [this] { report_ended(); }, Qt::QueuedConnection);
    });
}

void AutosaveWriter::wait()
{
    pool.waitForDone();
    report_ended();
}

void AutosaveWriter::report_ended()
{
    std::vector<Ended> now;
    {
        QMutexLocker lock(&ended_mutex);
        now.swap(ended);
    }
    for (Ended& e : now) {
        --in_flight;
        if (e.done)
            e.done(e.written);
    }
}

} // namespace vesk::editor
