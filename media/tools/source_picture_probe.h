#pragma once
// What the project graph needs to know of each source's picture (size, pixel shape,
// pixel format, colour tags; see media/graph/source_picture.h), asked of ffprobe. The
// render probes its sources before it builds its graph, the preview before it loads one.

#include "media/graph/source_picture.h"
#include "model/project.h"

#include <QByteArray>
#include <QString>

#include <atomic>

#include <filesystem>
#include <optional>

namespace vesk::media {

// The first video stream of ffprobe's "-select_streams v:0 -show_entries
// stream=width,height,sample_aspect_ratio,pix_fmt,color_range,color_space:
// stream_side_data=rotation -of json" output. Nothing when it lists no stream with a
// size. A sample aspect that is not a positive ratio reads as 1:1; a rotation of an odd
// number of quarter turns marks the picture as shown on its side.
std::optional<vesk::editor::SourcePicture> parse_source_picture(const QByteArray& ffprobe_json);

// Probes `source`; nothing when ffprobe is empty, fails or finds no picture. A run killed
// at its limit (a busy machine) is run again with a longer one a few times, until `stop`
// becomes true, before the picture counts as unknown.
std::optional<vesk::editor::SourcePicture>
probe_source_picture(const QString& ffprobe, const std::filesystem::path& source, int timeout_ms,
                     const std::atomic<bool>* stop = nullptr);

// The pictures of the project's media clips' sources, each source probed once; a source
// that could not be probed is left out. Blocks for one ffprobe run per distinct source.
vesk::editor::SourcePictures probe_source_pictures(const vesk::editor::Project& project,
                                                   int timeout_ms = 10000);

} // namespace vesk::media
