#pragma once
// A running process as another process can tell it: its id and the moment it started,
// so that a later process given the same id (after the first one died, or after a
// restart of the machine) is not taken for it. Files a program writes for a while carry
// its identity in their names; whatever a process no longer running left behind can then
// be told from what a live one is still writing.

#include <QString>
#include <QtGlobal>

#include <optional>

namespace vesk::platform {

struct ProcessIdentity
{
    qint64 pid = 0;
    quint64 started = 0; // Linux: clock ticks after boot; Windows: the creation FILETIME

    bool operator==(const ProcessIdentity& o) const { return pid == o.pid && started == o.started; }
};

// This process.
ProcessIdentity this_process();

// Whether that very process still runs (a zombie does not). A process of another user
// whose start cannot be read counts as running.
bool process_is_running(const ProcessIdentity& process);

// "<pid>-<started>", in decimal, and back; nothing for any other text.
QString identity_text(const ProcessIdentity& process);
std::optional<ProcessIdentity> identity_from_text(const QString& text);

} // namespace vesk::platform
