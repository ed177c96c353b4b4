#pragma once
// What the project graph needs to know of a source's picture to bring it to the canvas:
// its size, the shape of its pixels, its pixel format and its colours. The graph never
// opens a file; the caller probes the sources (media/tools/source_picture_probe.h) and
// passes what it found, as it does for sources without sound. Names are ffmpeg's, as
// ffprobe prints them; they come from the file, so none is ever written into a graph:
// only names from fixed lists are.

#include <QSize>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <map>

namespace vesk::editor {

struct SourcePicture
{
    int width = 0; // the first video stream's stored size
    int height = 0;
    int sar_num = 1; // its sample aspect ratio; 1:1 when the file leaves it unset
    int sar_den = 1;
    // Shown turned a quarter (90 or 270 degrees) by its display matrix: ffmpeg turns
    // it upright before the graph, the preview's filters likewise.
    bool quarter_turn = false;
    QString pix_fmt;     // e.g. "yuv420p"; empty when unknown
    QString color_space; // the matrix it is tagged with, e.g. "bt709"; empty or "unknown"
    QString color_range; // "tv" or "pc"; empty or "unknown" when untagged
};

using SourcePictures = std::map<std::filesystem::path, SourcePicture>;

// True when players take a picture of this stored size without colour tags as BT.709:
// wider than 1279 or taller than 576 pixels. Below that they take BT.601.
bool plays_as_hd(int width, int height);

// The width at which `width` stored pixels of sample aspect num:den show with square
// pixels, rounded up to even (at least 2): 1440 at 4:3 gives 1920. `width` rounded up to
// even when the aspect is not a positive ratio.
int square_pixel_width(int width, int sar_num, int sar_den);

// The size the picture enters a clip's own filters with: upright, square pixels, both
// sides even. Empty when the stored size is not known.
QSize canvas_picture_size(const SourcePicture& picture);

// The filters that bring the frames of `picture`, as they enter the graph (upright), to
// square pixels of even size in YUV at BT.709 limited range, reading the source as
// players do: by its colour tags, or, untagged, by its stored size. 8-bit 4:2:0, 4:2:2
// and 4:4:4 keep their chroma; other YUV becomes 8-bit of its chroma; RGB and frames
// with alpha become 4:2:0, keeping the alpha. Empty when the frames already are all
// that: such a clip costs no conversion at all.
// With no picture (a source that could not be probed) the conversion reads the frames'
// own tags (see untagged_input_defaults) and their sample aspect at run time.
QString canvas_picture_filter(const SourcePicture* picture);

// Clears the frames' colour tags. After canvas_picture_filter every filter that works
// in RGB converts explicitly with BT.709 (through_bt709_rgb); a conversion ffmpeg
// inserts by itself would read a BT.709 tag one way and take BT.601 the other.
QString clear_color_tags_filter();
// Tags frames as BT.709 at limited range, which the filters' frames are: a player (the
// preview's) then reads them as it reads the render's file.
QString bt709_tags_filter();

// Decoder options that tag the frames of an unprobed source of the given (shown) size
// as players read it when untagged: BT.709 from HD sizes up, BT.601 below, limited
// range. The decoder keeps a file's own tags. Empty when the size is not known.
QStringList untagged_input_defaults(int width, int height);

} // namespace vesk::editor
