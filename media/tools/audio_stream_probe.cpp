#include "media/tools/audio_stream_probe.h"

#include "media/tools/ffmpeg_locator.h"
#include "media/tools/tool_path.h"
#include "media/tools/tool_process.h"
#include "model/paths.h"

namespace vesk::media {

namespace {

// Runs killed at their limit in a row before the answer counts as unknown. A busy machine
// gets each next run with a longer limit; an answer guessed from a killed run would give
// a source without sound an audio stream the render's graph then asks for in vain.
constexpr int kMostTimeouts = 3;

} // namespace

bool lists_audio_stream(const QByteArray& ffprobe_output)
{
    for (const QByteArray& line : ffprobe_output.split('\n')) {
        bool ok = false;
        line.trimmed().split(',').value(0).toInt(&ok);
        if (ok)
            return true;
    }
    return false;
}

int source_has_audio(const QString& ffprobe, const std::filesystem::path& source, int timeout_ms)
{
    if (ffprobe.isEmpty())
        return -1;
    const ToolRunResult r = run_tool_patiently(
        ffprobe,
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
         QStringLiteral("a"), QStringLiteral("-show_entries"), QStringLiteral("stream=index"),
         QStringLiteral("-of"), QStringLiteral("csv=p=0"), tool_file_arg(source)},
        timeout_ms, [](int timeouts) { return timeouts <= kMostTimeouts; });
    if (!r.succeeded)
        return -1;
    return lists_audio_stream(r.out) ? 1 : 0;
}

vesk::editor::SourceSet sources_without_audio(const vesk::editor::Project& project, int timeout_ms)
{
    vesk::editor::SourceSet silent;
    vesk::editor::SourceSet probed;
    const QString ffprobe = find_ffprobe();
    for (const vesk::editor::ProjectClip& clip : project.clips) {
        if (clip.kind == vesk::editor::ClipKindText || clip.source.empty())
            continue;
        if (!probed.insert(clip.source).second)
            continue;
        if (source_has_audio(ffprobe, clip.source, timeout_ms) == 0)
            silent.insert(clip.source);
    }
    return silent;
}

} // namespace vesk::media
