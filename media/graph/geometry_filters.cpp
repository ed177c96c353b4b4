#include "media/graph/geometry_filters.h"

#include "media/graph/filter_text.h"
#include "media/graph/keyframe_expr.h"
#include "platform/number_format.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace vesk::editor {

using vesk::platform::fixed;

namespace {

QString integer(long long v)
{
    return QString::number(v);
}

// Pixel formats with an alpha plane; the format filter keeps an input that already has
// one of them and gives others the first.
const char kAlphaFormats[] = "format=yuva420p|rgba";

// True when the colour (already validated) leaves some of the frame behind it visible.
bool is_translucent(const QString& color)
{
    const int at = color.indexOf(QLatin1Char('@'));
    if (at >= 0 && color.mid(at + 1).toDouble() < 1.0)
        return true;
    const QString base = at >= 0 ? color.left(at) : color;
    const int digits = base.size() - (base.startsWith(QLatin1Char('#')) ? 1 : 2);
    return (base.startsWith(QLatin1Char('#')) ||
            base.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) &&
           digits == 8 && base.right(2).compare(QLatin1String("ff"), Qt::CaseInsensitive) != 0;
}

// A position offset as filter text: the keyed step expression, or whole pixels.
QString offset_text(const KeyframeMap& keys, double base, bool keyed)
{
    return keyed ? keyframed_expr(keys, base, 1) : integer(truncated_number(base));
}

// The largest distance from the canvas centre the clip's centre takes, whole pixels up.
long long max_offset(double base, const KeyframeMap& keys)
{
    double m = std::isfinite(base) ? std::abs(base) : 0.0;
    for (const auto& key : keys)
        if (std::isfinite(key.second))
            m = std::max(m, std::abs(key.second));
    // Far beyond any canvas the clip is out of sight; the pad is capped below anyway.
    return static_cast<long long>(std::ceil(std::min(m, 1.0e6)));
}

} // namespace

QString even_size(const QString& expr)
{
    return QStringLiteral("max(2,2*ceil((") + expr + QStringLiteral(")/2))");
}

int even_up(int pixels)
{
    return pixels <= 0 ? pixels : pixels + (pixels & 1);
}

QString square_pixels_filter(const QString& scale_options)
{
    // sar reads as 1 when the source leaves it unset.
    return QStringLiteral("scale=w='") + even_size(QStringLiteral("iw*sar")) +
           QStringLiteral("':h='") + even_size(QStringLiteral("ih")) + QLatin1Char('\'') +
           (scale_options.isEmpty() ? QString() : QLatin1Char(':') + scale_options) +
           QStringLiteral(",setsar=1");
}

QSize scaled_to_height(const QSize& size, int height)
{
    if (size.isEmpty() || height <= 0)
        return QSize(size.width(), height);
    // As the scale filter works it out: the width to the nearest multiple of two.
    const long long halves =
        (2LL * height * size.width() + 2LL * size.height()) / (4LL * size.height());
    return QSize(static_cast<int>(std::max(1LL, halves) * 2), height);
}

QSize clip_picture_size(const ProjectClip& clip, const QSize& source, int canvas_w, int canvas_h)
{
    QSize size = source;
    if (size.isEmpty() && clip.src_w > 0 && clip.src_h > 0)
        size = QSize(std::max(2, even_up(clip.src_w)), std::max(2, even_up(clip.src_h)));
    if (size.isEmpty())
        size = QSize(canvas_w, canvas_h);
    if (clip.effects.scale_h > 0)
        size = scaled_to_height(size, even_up(clip.effects.scale_h));
    return size;
}

QString ken_burns_filter(const ClipEffects& fx, double duration_s, double fps, int width,
                         int height, long long first_frame)
{
    if (!fx.ken_burns || !(duration_s > 0.05))
        return QString();
    const double rate = fps > 0.1 ? fps : 60.0;
    const long long frames = truncated_number(duration_s * rate);
    const double step = (fx.ken_burns_zoom_to - 1.0) / static_cast<double>(std::max(frames, 1LL));
    const QString r = fixed(rate, 3);
    // One output frame per input frame (d=1) at the clip's rate, so the clip keeps its
    // length: output frame `on` of the filter is frame first_frame + on of the clip,
    // zoomed by one step more than the frame before it, the first by one step. The fps
    // filter in front makes the frames arrive at exactly that rate.
    return QStringLiteral("fps=") + r + QStringLiteral(",zoompan=z='min(1+") + fixed(step, 5) +
           QStringLiteral("*(on+") + integer(std::max(0LL, first_frame) + 1) +
           QStringLiteral("),") + fixed(fx.ken_burns_zoom_to, 3) + QStringLiteral(")':d=1:s=") +
           integer(width < 16 ? 1920 : even_up(width)) + QLatin1Char('x') +
           integer(height < 16 ? 1080 : even_up(height)) + QStringLiteral(":fps=") + r;
}

QString scale_filter(const ClipTransform& tr)
{
    // Scaled sizes are rounded up to even numbers: 4:2:0 frames, and the pad and crop
    // that place the clip, round odd sizes down, below the frame they must hold.
    if (!tr.scale_x_keyframes.empty() || !tr.scale_y_keyframes.empty()) {
        return QStringLiteral("scale=w='") +
               even_size(QStringLiteral("iw*(") +
                         keyframed_expr(tr.scale_x_keyframes, tr.scale_x, 4) + QLatin1Char(')')) +
               QStringLiteral("':h='") +
               even_size(QStringLiteral("ih*(") +
                         keyframed_expr(tr.scale_y_keyframes, tr.scale_y, 4) + QLatin1Char(')')) +
               QStringLiteral("':eval=frame");
    }
    if (tr.scale_x != 1.0 || tr.scale_y != 1.0) {
        return QStringLiteral("scale=w='") +
               even_size(QStringLiteral("iw*") + fixed(tr.scale_x, 4)) + QStringLiteral("':h='") +
               even_size(QStringLiteral("ih*") + fixed(tr.scale_y, 4)) + QLatin1Char('\'');
    }
    return QString();
}

bool has_rotation(const ClipTransform& tr)
{
    return !tr.rotation_keyframes.empty() || std::abs(tr.rotation_deg) > 0.001;
}

QString rotation_filter(const ClipTransform& tr, bool in_place)
{
    // The rotated frame gets an alpha plane and transparent corners (black where the
    // alpha is dropped), so lower layers show through them.
    QStringList filters;
    if (!tr.rotation_keyframes.empty()) {
        // A keyed angle needs one output size for every angle: the frame's diagonal.
        filters.append(QLatin1String(kAlphaFormats));
        filters.append(
            QStringLiteral("rotate=a='(") +
            keyframed_expr(tr.rotation_keyframes, tr.rotation_deg, 5) +
            QStringLiteral(")*PI/180':c=black@0:ow='") +
            (in_place ? QStringLiteral("iw") : even_size(QStringLiteral("hypot(iw,ih)"))) +
            QStringLiteral("':oh=") + (in_place ? QStringLiteral("ih") : QStringLiteral("ow")));
    } else if (std::abs(tr.rotation_deg) > 0.001) {
        const QString r = fixed(tr.rotation_deg * 3.14159265358979 / 180.0, 5);
        filters.append(QLatin1String(kAlphaFormats));
        if (in_place)
            filters.append(QStringLiteral("rotate=") + r +
                           QStringLiteral(":c=black@0:ow=iw:oh=ih"));
        else
            filters.append(QStringLiteral("rotate=") + r + QStringLiteral(":c=black@0:ow='") +
                           even_size(QStringLiteral("rotw(") + r + QLatin1Char(')')) +
                           QStringLiteral("':oh='") +
                           even_size(QStringLiteral("roth(") + r + QLatin1Char(')')) +
                           QLatin1Char('\''));
    }
    return filters.join(QLatin1Char(','));
}

QString transform_filter(const ClipTransform& tr)
{
    QStringList filters;
    const QString scale = scale_filter(tr);
    const QString rotation = rotation_filter(tr);
    if (!scale.isEmpty())
        filters.append(scale);
    if (!rotation.isEmpty())
        filters.append(rotation);
    return filters.join(QLatin1Char(','));
}

int rotation_frame_side(const ClipTransform& tr, int width, int height)
{
    // Offsets beyond a canvas width or height put the clip out of sight (position_filter
    // caps them there as well).
    const double reach_x = std::min<double>(max_offset(tr.pos_x, tr.pos_x_keyframes), width);
    const double reach_y = std::min<double>(max_offset(tr.pos_y, tr.pos_y_keyframes), height);
    const double radius = std::hypot(width / 2.0 + reach_x, height / 2.0 + reach_y);
    return even_up(static_cast<int>(std::ceil(radius)) * 2 + 2);
}

QString position_filter(const ClipTransform& tr, int width, int height, bool force_pad,
                        const QString& color)
{
    const bool keyed = !tr.pos_x_keyframes.empty() || !tr.pos_y_keyframes.empty();
    if (tr.pos_x == 0.0 && tr.pos_y == 0.0 && !keyed && !force_pad)
        return QString();
    if (width < 16 || height < 16)
        return QString();

    const QString x = offset_text(tr.pos_x_keyframes, tr.pos_x, keyed);
    const QString y = offset_text(tr.pos_y_keyframes, tr.pos_y, keyed);
    const long long reach_x =
        keyed ? max_offset(tr.pos_x, tr.pos_x_keyframes) : std::abs(truncated_number(tr.pos_x));
    const long long reach_y =
        keyed ? max_offset(tr.pos_y, tr.pos_y_keyframes) : std::abs(truncated_number(tr.pos_y));
    const QString fill = filter_color(color, QStringLiteral("black"));
    const QString w = integer(width), h = integer(height);

    // The clip is padded on each side just enough that a canvas-sized window around the
    // clip's place exists for every offset it takes (at most a canvas width or height,
    // past which it is out of sight), whatever its size; the window is then cut out at
    // the offset, per frame. A centred clip of canvas size or larger gets no padding.
    QString out;
    if (is_translucent(fill))
        out = QLatin1String(kAlphaFormats) + QLatin1Char(',');
    // The padded size is even and never below the frame: an odd-sized frame is padded
    // to the even size above it first.
    out += QStringLiteral("pad=w='2*ceil(iw/2)+2*max(0,min(") + integer(reach_x) +
           QLatin1Char('+') + integer(width / 2) + QStringLiteral("-floor(iw/2),") + w +
           QStringLiteral("))':h='2*ceil(ih/2)+2*max(0,min(") + integer(reach_y) +
           QLatin1Char('+') + integer(height / 2) + QStringLiteral("-floor(ih/2),") + h +
           QStringLiteral("))':x='(ow-iw)/2':y='(oh-ih)/2':color=") + fill +
           QStringLiteral(",crop=w=") + w + QStringLiteral(":h=") + h +
           QStringLiteral(":x='(iw-ow)/2-(") + x + QStringLiteral(")':y='(ih-oh)/2-(") + y +
           QStringLiteral(")'");
    return out;
}

QString position_overlay_filter(const ClipTransform& tr)
{
    const bool keyed = !tr.pos_x_keyframes.empty() || !tr.pos_y_keyframes.empty();
    const QString x = offset_text(tr.pos_x_keyframes, tr.pos_x, keyed);
    const QString y = offset_text(tr.pos_y_keyframes, tr.pos_y, keyed);
    return QStringLiteral("overlay=x='(W-w)/2+(") + x + QStringLiteral(")':y='(H-h)/2+(") + y +
           QStringLiteral(")':eval=frame");
}

QString opacity_filter(const ClipEffects& fx, double opacity, const QString& instance)
{
    if (!fx.opacity_keyframes.empty()) {
        const QString name = filter_instance_name(instance);
        const QString target = name.isEmpty() ? QStringLiteral("colorchannelmixer")
                                              : QStringLiteral("colorchannelmixer@") + name;
        QStringList commands;
        for (const auto& [t, v] : fx.opacity_keyframes)
            commands.append(fixed(t, 3) + QLatin1Char(' ') + target + QStringLiteral(" aa ") +
                            fixed(std::clamp(v, 0.0, 1.0), 3));
        const double start = std::clamp(fx.opacity_keyframes.begin()->second, 0.0, 1.0);
        return QStringLiteral("format=rgba,sendcmd=c='") + commands.join(QLatin1Char(';')) +
               QStringLiteral("',") + target + QStringLiteral("=aa=") + fixed(start, 3);
    }
    if (opacity < 0.999)
        return QStringLiteral("format=rgba,colorchannelmixer=aa=") +
               fixed(std::clamp(opacity, 0.0, 1.0), 3);
    return QString();
}

} // namespace vesk::editor
