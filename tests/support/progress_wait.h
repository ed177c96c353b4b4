#pragma once
// Waiting on work that shows how far it has got: a render's or an export's progress, a
// growing file, a player's position, an upload's bytes, a probe still running. On a busy
// machine such work can take many times as long as on a quiet one, so the wait does not
// end after a fixed total: it fails when nothing has moved for a long time (a hang), and
// only a last guard of many minutes bounds it as a whole.

#include <QString>
#include <QTest>

#include <functional>
#include <initializer_list>

namespace vesk::test {

// How long the progress may stand still before the work counts as stuck.
inline constexpr int kStillLimitMs = 60000;
// The last guard on a whole wait.
inline constexpr int kProgressGuardMs = 15 * 60000;

// A reading of the work's progress; any change between two readings is movement.
using Progress = std::function<QString()>;

struct ProgressWait
{
    bool done = false;
    QString why; // when not done: how long what stood still, and at what reading
    operator bool() const { return done; }
};

// Runs the event loop until `done` holds, looking every 20 ms. Fails when `progress` has
// read the same for `still_ms`, or after `guard_ms` in all.
ProgressWait wait_for_progress(const std::function<bool()>& done, const Progress& progress,
                               int still_ms = kStillLimitMs, int guard_ms = kProgressGuardMs);

// The size of the file at `path` (-1 while there is none): a file being written.
Progress file_size_of(const QString& path);

// Work that shows only that it is under way (a probe while the status line says so):
// moves at every reading while `running` holds.
Progress moving_while(std::function<bool()> running);

// Work that tells nothing until it ends but runs under time limits of its own (a probe,
// a keyframe scan, a thumbnail grab: killed at its limit and tried again with more time):
// it counts as moving throughout, so only the last guard bounds the wait.
Progress under_its_own_limits();

// All of `parts` read together: any one moving is movement.
Progress any_of(std::initializer_list<Progress> parts);

} // namespace vesk::test

// Waits as wait_for_progress does and fails the test, saying what stood still, when the
// work got stuck.
#define VESK_WAIT_FOR_PROGRESS(condition, reading)                                                 \
    do {                                                                                           \
        const vesk::test::ProgressWait vesk_wait_ =                                                \
            vesk::test::wait_for_progress([&] { return bool(condition); }, reading);               \
        QVERIFY2(vesk_wait_.done, qPrintable(vesk_wait_.why));                                     \
    } while (false)
