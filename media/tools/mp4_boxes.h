#pragma once
// Reading the box structure of MP4 and QuickTime files (ISO base media files) without
// ffmpeg: the few header fields the editor needs before an ffprobe run could answer.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace vesk::media {

// One box's header: its four-character type, its whole size (header included) and
// the header's own size (8, or 16 with a 64-bit size).
struct Mp4BoxHeader
{
    std::string type;
    std::uint64_t size = 0;
    std::uint64_t header = 8;
};

// The header of the box at `at` in `in`, whose parent ends at `end`; a size of 0 (the
// box runs to the end) reads as reaching `end`. Nothing when the header cannot be read
// or its size does not fit between `at` and `end`.
std::optional<Mp4BoxHeader> read_mp4_box_header(std::ifstream& in, std::uint64_t at,
                                                std::uint64_t end);

// What a file's header says of its first video track, as ffmpeg reads it.
struct Mp4VideoTurn
{
    // The clockwise turn, in whole degrees 0..359, that shows the picture upright, and
    // whether the track's display matrix also mirrors it: the same values ffprobe's
    // display matrix and rotation give (see parse_stream_kinds).
    int rotation = 0;
    bool mirrored = false;
    double duration = -1.0; // the movie's length in seconds; -1 when the header has none
};

// The turn of the first video track of the MP4 or QuickTime file at `file`, from its
// track header's display matrix combined with the movie's; a few small reads wherever
// the index lies. Nothing when the file is not such a file, has no video track, or its
// boxes are damaged: the caller then asks ffprobe.
std::optional<Mp4VideoTurn> read_mp4_video_turn(const std::filesystem::path& file);

} // namespace vesk::media
