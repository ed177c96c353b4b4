#include "media/graph/source_picture.h"

#include "media/graph/geometry_filters.h"

#include <algorithm>

namespace vesk::editor {

namespace {

// YUV layouts the colorspace filter reads, each with the 8-bit layout of its chroma that
// the graph goes on with.
struct YuvLayout
{
    const char* name;
    const char* eight_bit;
};

const YuvLayout kYuvLayouts[] = {
    {"yuv420p", "yuv420p"},     {"yuvj420p", "yuv420p"},    {"yuv420p10le", "yuv420p"},
    {"yuv420p12le", "yuv420p"}, {"yuv422p", "yuv422p"},     {"yuvj422p", "yuv422p"},
    {"yuv422p10le", "yuv422p"}, {"yuv422p12le", "yuv422p"}, {"yuv444p", "yuv444p"},
    {"yuvj444p", "yuv444p"},    {"yuv444p10le", "yuv444p"}, {"yuv444p12le", "yuv444p"},
};

const YuvLayout* yuv_layout(const QString& pix_fmt)
{
    for (const YuvLayout& layout : kYuvLayouts)
        if (pix_fmt == QLatin1String(layout.name))
            return &layout;
    return nullptr;
}

// The matrix a player reads the source's YUV with, by the colorspace filter's name: the
// one it is tagged with, when the graph can convert from it; else the one a player
// picks for an untagged source of its stored size.
QString source_matrix(const SourcePicture& p)
{
    for (const char* tag : {"bt709", "bt470bg", "smpte170m", "smpte240m", "fcc", "bt2020nc"})
        if (p.color_space == QLatin1String(tag))
            return QLatin1String(tag);
    return plays_as_hd(p.width, p.height) ? QStringLiteral("bt709") : QStringLiteral("smpte170m");
}

// The same matrix by the scale filter's name.
QString scale_matrix(const QString& matrix)
{
    if (matrix == QLatin1String("bt470bg"))
        return QStringLiteral("bt470");
    if (matrix == QLatin1String("bt2020nc"))
        return QStringLiteral("bt2020");
    return matrix;
}

// Full range when tagged so, or untagged in a JPEG layout, as players read it.
bool full_range(const SourcePicture& p)
{
    if (p.color_range == QLatin1String("pc"))
        return true;
    if (p.color_range == QLatin1String("tv"))
        return false;
    return p.pix_fmt.startsWith(QLatin1String("yuvj"));
}

// Where swscale converts colours (from RGB, into frames with alpha, or when nothing is
// known of the source), exact rounding and full chroma: without them a flat colour comes
// out one or two levels off. Sizes alone are scaled with the default bicubic, which
// differs from them by at most one level, at a fraction of the time.
const QString kConversionFlags = QStringLiteral("flags=accurate_rnd+full_chroma_int");
// The layouts swscale may give, alpha kept: the RGB filters after it take any of them.
const QString kYuvFormats =
    QStringLiteral("format=yuv420p|yuva420p|yuv422p|yuva422p|yuv444p|yuva444p");

QString size_text(const QSize& size)
{
    return QStringLiteral("w=") + QString::number(size.width()) + QStringLiteral(":h=") +
           QString::number(size.height());
}

} // namespace

bool plays_as_hd(int width, int height)
{
    return width >= 1280 || height > 576;
}

int square_pixel_width(int width, int sar_num, int sar_den)
{
    if (sar_num <= 0 || sar_den <= 0)
        return std::max(2, even_up(width));
    // Rounded up to whole pairs of pixels, in integers: 1440 * 4/3 is exactly 1920.
    const long long twice_den = 2LL * sar_den;
    const long long pairs = (static_cast<long long>(width) * sar_num + twice_den - 1) / twice_den;
    return static_cast<int>(std::clamp(pairs * 2, 2LL, 1LL << 20));
}

QSize canvas_picture_size(const SourcePicture& p)
{
    if (p.width <= 0 || p.height <= 0)
        return QSize();
    // Turned a quarter, the rows become columns and the pixel shape turns with them.
    const int w = p.quarter_turn ? p.height : p.width;
    const int h = p.quarter_turn ? p.width : p.height;
    const int num = p.quarter_turn ? p.sar_den : p.sar_num;
    const int den = p.quarter_turn ? p.sar_num : p.sar_den;
    return QSize(square_pixel_width(w, num, den), std::max(2, even_up(h)));
}

QString canvas_picture_filter(const SourcePicture* picture)
{
    if (!picture || canvas_picture_size(*picture).isEmpty()) {
        return square_pixels_filter(
                   QStringLiteral(
                       "in_color_matrix=auto:in_range=auto:out_color_matrix=bt709:out_range=tv:") +
                   kConversionFlags) +
               QLatin1Char(',') + kYuvFormats;
    }
    const SourcePicture& p = *picture;
    const QSize upright = p.quarter_turn ? QSize(p.height, p.width) : QSize(p.width, p.height);
    const QSize size = canvas_picture_size(p);
    const bool resize = size != upright;
    const QString matrix = source_matrix(p);
    const bool full = full_range(p);

    if (const YuvLayout* yuv = yuv_layout(p.pix_fmt)) {
        const QString eight_bit = QLatin1String(yuv->eight_bit);
        const bool convert = matrix != QLatin1String("bt709") || full || p.pix_fmt != eight_bit;
        if (!resize && !convert)
            return QString();
        // The matrix, range and depth in YUV (exact on flat colours, in slices over the
        // machine's cores); the size by swscale on the planes as they are. The colours
        // are converted on the smaller of the two pictures.
        QStringList f;
        const QString colors = convert ? QStringLiteral("colorspace=iall=bt709:ispace=") + matrix +
                                             QStringLiteral(":irange=") +
                                             (full ? QStringLiteral("pc") : QStringLiteral("tv")) +
                                             QStringLiteral(":all=bt709:range=tv:format=") +
                                             eight_bit + QStringLiteral(":fast=1")
                                       : QString();
        const QString scale =
            resize ? QStringLiteral("scale=") + size_text(size) + QStringLiteral(",setsar=1")
                   : QString();
        const bool shrinks = size.width() * size.height() < upright.width() * upright.height();
        f << (shrinks ? scale : colors) << (shrinks ? colors : scale);
        f.removeAll(QString());
        return f.join(QLatin1Char(','));
    }
    // RGB, frames with alpha and other layouts: swscale converts while it scales.
    return QStringLiteral("scale=") + size_text(size) + QStringLiteral(":in_color_matrix=") +
           scale_matrix(matrix) + QStringLiteral(":in_range=") +
           (full ? QStringLiteral("pc") : QStringLiteral("tv")) +
           QStringLiteral(":out_color_matrix=bt709:out_range=tv:") + kConversionFlags +
           QStringLiteral(",setsar=1,") + kYuvFormats;
}

QString clear_color_tags_filter()
{
    return QStringLiteral(
        "setparams=colorspace=unknown:color_primaries=unknown:color_trc=unknown:range=unknown");
}

QString bt709_tags_filter()
{
    return QStringLiteral(
        "setparams=colorspace=bt709:color_primaries=bt709:color_trc=bt709:range=tv");
}

QStringList untagged_input_defaults(int width, int height)
{
    if (width <= 0 || height <= 0)
        return {};
    const QString standard =
        plays_as_hd(width, height) ? QStringLiteral("bt709") : QStringLiteral("smpte170m");
    return {QStringLiteral("-colorspace"),      standard,
            QStringLiteral("-color_primaries"), standard,
            QStringLiteral("-color_trc"),       standard,
            QStringLiteral("-color_range"),     QStringLiteral("tv")};
}

} // namespace vesk::editor
