#pragma once
// Writes the window's autosaves on a thread of its own: turning a project of thousands of
// clips into JSON and putting it on the disk takes long enough to be felt, and the window
// must go on answering meanwhile. Each write works on a copy of the project taken when it
// was asked for; writes run one at a time, in the order asked, so an older copy never
// lands after a newer one.

#include "model/project_json.h"

#include <QMutex>
#include <QObject>
#include <QThreadPool>

#include <filesystem>
#include <functional>
#include <vector>

namespace vesk::editor {

class AutosaveWriter : public QObject
{
    Q_OBJECT
public:
    explicit AutosaveWriter(QObject* parent = nullptr);
    // Waits for every write asked for, so the last changes reach the disk.
    ~AutosaveWriter() override;

    // Writes `content` to `target` after every write asked for before. `after_write` runs
    // on the writer's thread as soon as the write ended, with its result (for what must
    // follow the file at once, such as removing the file it replaces); `done` runs later
    // on this object's thread, unless the writer is gone by then. Either may be empty.
    void write(ProjectContent content, std::filesystem::path target,
               std::function<void(bool written)> after_write,
               std::function<void(bool written)> done);
    // True from a write's request until its `done` has run.
    bool busy() const { return in_flight > 0; }
    // Returns once every write asked for has ended and its `done` has run.
    void wait();

private:
    struct Ended
    {
        std::function<void(bool)> done;
        bool written = false;
    };
    // Runs the `done` of every ended write, in order.
    void report_ended();

    QThreadPool pool;
    QMutex ended_mutex;
    std::vector<Ended> ended; // guarded by ended_mutex
    int in_flight = 0;
};

} // namespace vesk::editor
