#pragma once
// A QProcess whose program does not outlive this process: on Linux the child asks the
// kernel for SIGKILL when the thread that started it ends, and ends at once when this
// process died between the start and that request. A helper such as ffmpeg started by
// the OBS plug-in then dies with OBS, even when OBS is killed.

#include "platform/qt_compat.h"

#include <QProcess>

namespace vesk::platform {

class ParentBoundProcess : public QProcess
{
public:
    explicit ParentBoundProcess(QObject* parent = nullptr);

#if !VESK_QT6
protected:
    void setupChildProcess() override;
#endif

private:
    qint64 parent_pid_ = 0;
};

// What the child runs between fork and exec; only async-signal-safe calls.
void bind_child_to_parent(qint64 parent_pid);

} // namespace vesk::platform
