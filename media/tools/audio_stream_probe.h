#pragma once
// Which sources of a project have no audio stream, asked of ffprobe. The project graph
// must know this before ffmpeg runs: a graph that names a missing audio stream fails
// as a whole, so the render gives such clips silence instead.

#include "media/graph/render_graph.h"
#include "model/project.h"

#include <QByteArray>
#include <QString>

#include <filesystem>

namespace vesk::media {

// True when ffprobe's "-select_streams a -show_entries stream=index -of csv=p=0"
// output lists at least one stream.
bool lists_audio_stream(const QByteArray& ffprobe_output);

// Whether `source` has an audio stream: 1 yes, 0 no, -1 unknown (ffprobe missing,
// failed, or killed at its limit, `timeout_ms` on the first run and longer on each of a
// few more; the file may be unreadable, which ffmpeg will then report).
int source_has_audio(const QString& ffprobe, const std::filesystem::path& source,
                     int timeout_ms = 10000);

// The sources of the project's media clips that ffprobe reports without audio, each
// source probed once. Blocks for one ffprobe run per distinct source.
vesk::editor::SourceSet sources_without_audio(const vesk::editor::Project& project,
                                              int timeout_ms = 10000);

} // namespace vesk::media
