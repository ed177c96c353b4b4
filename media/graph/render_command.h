#pragma once
// The complete ffmpeg command line that renders a project to one MP4 file: H.264
// (libx264, CRF 18, preset veryfast, 4:2:0) and AAC at the canvas size and frame rate, with
// the index at the front of the file. Every argument is its own list element, so no
// path or graph text is ever quoted or split by a shell.

#include "media/graph/render_graph.h"
#include "model/project.h"

#include <QStringList>

#include <filesystem>

namespace vesk::editor {

// Element 0 is the ffmpeg executable, the rest its arguments. Empty when ffmpeg is not
// on the search path or the project has nothing to render. Progress comes on standard
// output as "-progress" key=value lines. `silent_sources` and `pictures` as for
// build_project_graph.
QStringList build_render_command(const Project& project, const std::filesystem::path& output,
                                 const SourceSet& silent_sources = {},
                                 const SourcePictures& pictures = {});

// The same arguments after a given program path (no executable lookup): the pure part
// of build_render_command. Empty when the project has nothing to render.
QStringList render_command_for(const QString& ffmpeg, const Project& project,
                               const std::filesystem::path& output,
                               const SourceSet& silent_sources = {},
                               const SourcePictures& pictures = {});

// The render's arguments (after the program) for `graph`, whose text reaches ffmpeg
// through `graph_option`: "-filter_complex" and the text, or "-filter_complex_script"
// and a file holding it.
QStringList render_arguments(const RenderGraph& graph, const QStringList& graph_option,
                             const Project& project, const std::filesystem::path& output);

// The render's video encoder settings ("-c:v" libx264, CRF 18, veryfast, 4:2:0) with
// the colour tags of the graph's output.
QStringList render_video_encoding();

// "-s" with the canvas size and "-r" with its frame rate.
QStringList render_frame_options(const Project& project);

} // namespace vesk::editor
