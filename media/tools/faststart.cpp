#include "media/tools/faststart.h"

#include "media/tools/ffmpeg_locator.h"
#include "media/tools/mp4_boxes.h"
#include "media/tools/tool_path.h"
#include "media/tools/tool_process.h"

#include <cstdint>
#include <fstream>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace vesk::media {

namespace {

// The limit covers ffmpeg's start: on a busy machine the start alone can take seconds,
// which is no fault of the clip.
constexpr int kRunTimeoutMs = 180000;

void remove_quietly(const fs::path& file)
{
    std::error_code ec;
    fs::remove(file, ec);
}

// Runs one candidate into `temp` and moves the result over `file`. On false the
// temporary file is gone and `file` is as it was.
bool remux_with(const QString& ffmpeg, const fs::path& file, const fs::path& temp)
{
    // tool_file_arg: a relative "5:30.mp4" is the local file, not a URL with protocol "5".
    const ToolRunResult r = run_tool_sync(
        ffmpeg, faststart_args(tool_file_arg(file), tool_file_arg(temp)), 0, kRunTimeoutMs, false);
    if (!r.started)
        return false; // never ran, so nothing was written
    if (!r.finished) {
        remove_quietly(temp);
        return false;
    }
    const bool ran_ok = r.succeeded;
    std::error_code ec;
    const bool exists = fs::is_regular_file(temp, ec);
    const auto size = fs::file_size(temp, ec);
    const bool empty = !ec && size == 0; // an unreadable size does not stop the move
    if (ran_ok && exists && !empty) {
        // rename replaces the source in one step: readers see the old or the new file.
        fs::rename(temp, file, ec);
        if (!ec)
            return true;
    }
    remove_quietly(temp);
    return false;
}

} // namespace

bool faststart_accepts(const fs::path& file)
{
    const fs::path ext = file.extension();
    return ext == ".mp4" || ext == ".MP4";
}

fs::path faststart_temp_path(const fs::path& file)
{
    fs::path temp = file;
    temp.replace_extension(".faststart.tmp.mp4");
    return temp;
}

bool faststart_done(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return false;
    std::error_code ec;
    const std::uint64_t total = fs::file_size(file, ec);
    if (ec)
        return false;
    for (std::uint64_t at = 0; at + 8 <= total;) {
        const auto box = read_mp4_box_header(in, at, total);
        if (!box || box->type == "mdat")
            return false;
        if (box->type == "moov")
            return true;
        at += box->size;
    }
    return false;
}

QStringList faststart_args(const QString& source, const QString& temp)
{
    // "-map 0": a replay may carry several audio tracks; ffmpeg's default picks one.
    return {QStringLiteral("-y"),
            QStringLiteral("-loglevel"),
            QStringLiteral("error"),
            QStringLiteral("-i"),
            source,
            QStringLiteral("-map"),
            QStringLiteral("0"),
            QStringLiteral("-c"),
            QStringLiteral("copy"),
            QStringLiteral("-movflags"),
            QStringLiteral("+faststart"),
            QStringLiteral("-f"),
            QStringLiteral("mp4"),
            temp};
}

bool faststart_with(const fs::path& file, const QStringList& candidates)
{
    if (!faststart_accepts(file))
        return false;
    const fs::path temp = faststart_temp_path(file);
    for (const QString& ffmpeg : candidates) {
        if (remux_with(ffmpeg, file, temp))
            return true;
    }
    return false;
}

bool faststart_in_place(const fs::path& file)
{
    if (!faststart_accepts(file))
        return false; // before the candidate search, so no process starts
    return faststart_with(file, ffmpeg_candidates());
}

} // namespace vesk::media
