/*
 * Builds the ffmpeg argument list that renders a project. build_render_command looks up the
 * executable and passes it to render_command_for, which builds the whole-project filter graph and,
 * unless the project or graph is empty, puts the program before render_arguments. render_arguments
 * lays out the global options, the graph's inputs, the graph option, both output maps, the encoder
 * settings and the output file, taking the per-output parts from render_video_encoding and
 * render_frame_options.
 */
#include "media/graph/render_command.h"

#include "media/tools/ffmpeg_locator.h"
#include "media/tools/tool_path.h"
#include "platform/number_format.h"

namespace vesk::editor {

QStringList render_video_encoding()
{
    QStringList args{QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-crf"),
                     QStringLiteral("18"),   QStringLiteral("-preset"), QStringLiteral("veryfast")};
    // 4:2:0, whatever the graph ends in (a cross-fade works in 4:4:4): the High profile
    // is what browsers and phones play.
    args << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p");
    // The graph writes BT.709 at limited range; players are told so.
    args << QStringLiteral("-colorspace") << QStringLiteral("bt709")
         << QStringLiteral("-color_primaries") << QStringLiteral("bt709")
         << QStringLiteral("-color_trc") << QStringLiteral("bt709")
         << QStringLiteral("-color_range") << QStringLiteral("tv");
    return args;
}

QStringList render_frame_options(const Project& project)
{
    return {QStringLiteral("-s"),
            QStringLiteral("%1x%2").arg(project.canvas_w).arg(project.canvas_h),
            QStringLiteral("-r"), vesk::platform::fixed(project.canvas_fps, 3)};
}

QStringList render_arguments(const RenderGraph& graph, const QStringList& graph_option,
                             const Project& project, const std::filesystem::path& output)
{
    // "-progress pipe:1" writes key=value progress lines to standard output, and "-y" overwrites
    // an existing output file, so ffmpeg never stops to ask.
    QStringList args{QStringLiteral("-y"), QStringLiteral("-progress"), QStringLiteral("pipe:1"),
                     QStringLiteral("-nostats")};
    // Inputs come before the graph, whose statements name them by their order ([0:v:0], [1:a:0],
    // ...).
    args << graph.input_args;
    args << graph_option;
    args << QStringLiteral("-map") << graph.video_out << QStringLiteral("-map") << graph.audio_out;
    args << render_video_encoding();
    args << QStringLiteral("-c:a") << QStringLiteral("aac");
    args << QStringLiteral("-movflags") << QStringLiteral("+faststart");
    // Output options sit before the output file name, which ffmpeg applies them to.
    args << render_frame_options(project);
    // A relative output name such as "5:30.mp4" is the local file, as every input is.
    args << vesk::media::tool_file_arg(output);
    return args;
}

QStringList render_command_for(const QString& ffmpeg, const Project& project,
                               const std::filesystem::path& output, const SourceSet& silent_sources,
                               const SourcePictures& pictures)
{
    if (ffmpeg.isEmpty() || project.clips.empty())
        return {};
    const RenderGraph graph = build_project_graph(project, silent_sources, pictures);
    // The graph text is empty when no video track holds a clip, so there is nothing to render.
    if (graph.filter_complex.isEmpty())
        return {};
    return QStringList{ffmpeg} +
           render_arguments(graph, {QStringLiteral("-filter_complex"), graph.filter_complex},
                            project, output);
}

QStringList build_render_command(const Project& project, const std::filesystem::path& output,
                                 const SourceSet& silent_sources, const SourcePictures& pictures)
{
    // Checked before the lookup, so an empty project never searches for ffmpeg.
    if (project.clips.empty())
        return {};
    return render_command_for(vesk::media::find_ffmpeg(), project, output, silent_sources,
                              pictures);
}

} // namespace vesk::editor
