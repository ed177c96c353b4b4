#include "media/tools/mp4_boxes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <system_error>

namespace vesk::media {

namespace {

// Boxes looked at before giving up: an index lies among the first few top-level boxes,
// and a damaged file must not be walked box by box.
constexpr int kMostBoxes = 4096;

constexpr double kPi = 3.14159265358979323846;

using Matrix = std::array<double, 9>; // a b u / c d v / x y w, as stored

std::uint64_t big_endian(const unsigned char* bytes, int count)
{
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

bool read_at(std::ifstream& in, std::uint64_t at, unsigned char* out, std::size_t count)
{
    in.clear();
    in.seekg(static_cast<std::streamoff>(at));
    return static_cast<bool>(
        in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(count)));
}

// The 3x3 matrix of a movie or track header, its fields at `at`: a, b, c, d, x and y
// are 16.16 fixed point, u, v and w 2.30.
std::optional<Matrix> read_matrix(std::ifstream& in, std::uint64_t at)
{
    unsigned char raw[36];
    if (!read_at(in, at, raw, sizeof raw))
        return std::nullopt;
    Matrix m{};
    for (int i = 0; i < 9; ++i) {
        const auto v =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(big_endian(raw + 4 * i, 4)));
        m[static_cast<std::size_t>(i)] = v / (i % 3 == 2 ? 1073741824.0 : 65536.0);
    }
    return m;
}

Matrix times(const Matrix& l, const Matrix& r)
{
    Matrix out{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int e = 0; e < 3; ++e)
                out[static_cast<std::size_t>(i * 3 + j)] +=
                    l[static_cast<std::size_t>(i * 3 + e)] * r[static_cast<std::size_t>(e * 3 + j)];
    return out;
}

// Where a full box's fields start past its version and flags, and that version.
struct FullBox
{
    std::uint64_t fields = 0;
    int version = 0;
};

std::optional<FullBox> full_box(std::ifstream& in, std::uint64_t at, const Mp4BoxHeader& box)
{
    unsigned char v = 0;
    if (box.size < box.header + 4 || !read_at(in, at + box.header, &v, 1))
        return std::nullopt;
    return FullBox{at + box.header + 4, v};
}

// A track: its header's matrix and whether its media handler is video.
struct Track
{
    std::optional<Matrix> matrix;
    bool video = false;
};

Track read_track(std::ifstream& in, std::uint64_t at, std::uint64_t end, int& boxes)
{
    Track track;
    while (at < end && ++boxes < kMostBoxes) {
        const auto box = read_mp4_box_header(in, at, end);
        if (!box)
            break;
        if (box->type == "tkhd") {
            // version 0: creation, modification, id, reserved, duration (4 bytes each);
            // version 1: the times and duration take 8; then 8 reserved, layer, group,
            // volume and 2 reserved before the matrix.
            if (const auto f = full_box(in, at, *box)) {
                const std::uint64_t matrix_at = f->fields + (f->version == 1 ? 32 : 20) + 16;
                if (matrix_at + 36 <= at + box->size)
                    track.matrix = read_matrix(in, matrix_at);
            }
        } else if (box->type == "mdia") {
            track.video = read_track(in, at + box->header, at + box->size, boxes).video;
        } else if (box->type == "hdlr") {
            unsigned char handler[4];
            if (const auto f = full_box(in, at, *box))
                track.video = f->fields + 8 <= at + box->size &&
                              read_at(in, f->fields + 4, handler, 4) &&
                              std::string(reinterpret_cast<const char*>(handler), 4) == "vide";
        }
        at += box->size;
    }
    return track;
}

} // namespace

std::optional<Mp4BoxHeader> read_mp4_box_header(std::ifstream& in, std::uint64_t at,
                                                std::uint64_t end)
{
    unsigned char head[16];
    if (at + 8 > end || !read_at(in, at, head, 8))
        return std::nullopt;
    Mp4BoxHeader box;
    box.size = big_endian(head, 4);
    box.type.assign(reinterpret_cast<const char*>(head + 4), 4);
    if (box.size == 1) { // a 64-bit size follows the type
        if (at + 16 > end || !read_at(in, at + 8, head + 8, 8))
            return std::nullopt;
        box.size = big_endian(head + 8, 8);
        box.header = 16;
    } else if (box.size == 0) {
        box.size = end - at;
    }
    if (box.size < box.header || box.size > end - at)
        return std::nullopt;
    return box;
}

std::optional<Mp4VideoTurn> read_mp4_video_turn(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::error_code ec;
    const std::uint64_t total = std::filesystem::file_size(file, ec);
    if (ec)
        return std::nullopt;
    // The first box names an MP4 or QuickTime file.
    const auto first = read_mp4_box_header(in, 0, total);
    static const char* const kFirstTypes[] = {"ftyp", "moov", "wide", "free", "mdat", "skip"};
    if (!first || std::none_of(std::begin(kFirstTypes), std::end(kFirstTypes),
                               [&](const char* t) { return first->type == t; }))
        return std::nullopt;

    int boxes = 0;
    for (std::uint64_t at = 0; at < total && ++boxes < kMostBoxes;) {
        const auto box = read_mp4_box_header(in, at, total);
        if (!box)
            return std::nullopt;
        if (box->type != "moov") {
            at += box->size;
            continue;
        }
        Matrix movie{1, 0, 0, 0, 1, 0, 0, 0, 1};
        Mp4VideoTurn turn;
        const std::uint64_t end = at + box->size;
        for (std::uint64_t child = at + box->header; child < end && ++boxes < kMostBoxes;) {
            const auto c = read_mp4_box_header(in, child, end);
            if (!c)
                return std::nullopt;
            if (c->type == "mvhd") {
                // version 0: creation, modification, timescale, duration (4 bytes each);
                // version 1: 8, 8, 4, 8; then rate, volume and 10 reserved before the
                // matrix.
                const auto f = full_box(in, child, *c);
                if (!f)
                    return std::nullopt;
                const bool wide = f->version == 1;
                unsigned char times[28];
                const std::uint64_t length = wide ? 28 : 16;
                if (f->fields + length + 16 + 36 > child + c->size ||
                    !read_at(in, f->fields, times, length))
                    return std::nullopt;
                const std::uint64_t scale = big_endian(times + (wide ? 16 : 8), 4);
                const std::uint64_t duration = big_endian(times + (wide ? 20 : 12), wide ? 8 : 4);
                if (scale > 0 && duration > 0 && duration != (wide ? ~0ULL : 0xffffffffULL))
                    turn.duration = static_cast<double>(duration) / static_cast<double>(scale);
                const auto m = read_matrix(in, f->fields + length + 16);
                if (!m)
                    return std::nullopt;
                movie = *m;
            } else if (c->type == "trak") {
                const Track track = read_track(in, child + c->header, child + c->size, boxes);
                if (track.video) {
                    if (!track.matrix)
                        return std::nullopt;
                    // As ffmpeg reads it: the track's matrix after the movie's, its
                    // rotation the angle of the first column, printed as a whole number
                    // (cut towards zero) of degrees counter-clockwise.
                    const Matrix m = times(*track.matrix, movie);
                    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
                    bool plain = true;
                    for (int i = 0; i < 9; ++i)
                        plain =
                            plain && std::fabs(m[static_cast<std::size_t>(i)] - identity[i]) < 1e-9;
                    if (plain)
                        return turn;
                    const double s0 = std::hypot(m[0], m[3]);
                    const double s1 = std::hypot(m[1], m[4]);
                    if (s0 == 0.0 || s1 == 0.0)
                        return turn; // no rotation ffmpeg could read
                    const double counter = -std::atan2(m[1] / s1, m[0] / s0) * 180.0 / kPi;
                    const long long degrees = -static_cast<long long>(std::trunc(counter));
                    turn.rotation = static_cast<int>(((degrees % 360) + 360) % 360);
                    turn.mirrored = m[0] * m[4] - m[1] * m[3] < 0.0;
                    return turn;
                }
            }
            child += c->size;
        }
        return std::nullopt; // an index without a video track
    }
    return std::nullopt;
}

} // namespace vesk::media
