#pragma once
// What a test prints when a program it started hangs or crashes: gdb's backtraces,
// so that a failure on a CI machine can be explained from its log alone.

#include <QString>
#include <QStringList>

namespace vesk::test {

// Backtraces of the threads of a running process (`threads` "1" for the main thread
// only, "all" for every thread), or of the crashed thread in `core` of `program`.
// The frame lines only; a line saying why when gdb is missing or fails.
QStringList live_backtraces(qint64 pid, const QString& threads = QStringLiteral("all"));
QStringList core_backtrace(const QString& program, const QString& core);

} // namespace vesk::test
