#pragma once
// Finding the ffmpeg and ffprobe executables. Looked up anew on every call, so a
// program installed while the editor runs is found by the next run.

#include <QString>
#include <QStringList>

namespace vesk::media {

// Absolute path of "ffmpeg" on the executable search path; empty when there is none.
QString find_ffmpeg();
// The same for "ffprobe".
QString find_ffprobe();

// Appends `candidate` to `list` when a file-system entry exists at that path.
void append_if_exists(QStringList& list, const QString& candidate);

// Identity of a candidate for de-duplication: its canonical path (links resolved), or
// the text itself when it cannot be resolved. Lower-cased on Windows only, where file
// names are case-insensitive; elsewhere two names differing in case are two files.
QString candidate_key(const QString& candidate);

// Keeps the first of each group of candidates with equal keys, in order.
QStringList unique_candidates(const QStringList& candidates);

// The ffmpeg executables the faststart re-mux tries, in order, without duplicates:
// the one on the search path, then fixed installation folders (on Windows those of OBS
// Studio, WinGet and Chocolatey; elsewhere /usr/local/bin and /usr/bin).
QStringList ffmpeg_candidates();

} // namespace vesk::media
