#include "media/graph/text_filter.h"

#include "media/graph/color_filters.h"
#include "media/graph/filter_text.h"
#include "platform/number_format.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace vesk::editor {

using vesk::platform::fixed;

namespace {

QString text_color(const ClipTextOverlay& overlay)
{
    return filter_color(overlay.color_hex, QStringLiteral("#FFFFFF"));
}

// The box's own alpha comes from box_alpha; an alpha in the stored colour is dropped so
// the two do not collide.
QString box_color(const ClipTextOverlay& overlay)
{
    QString box = QString::fromStdString(overlay.box_color);
    box = box.left(box.indexOf(QLatin1Char('@')));
    return filter_color(box, QStringLiteral("black"));
}

} // namespace

bool draws_only_greys(const ProjectClip& clip)
{
    // The border is drawn in drawtext's black.
    const ClipTextOverlay& overlay = clip.text_overlay;
    return is_neutral_color(text_color(overlay)) &&
           (overlay.box_color.empty() || is_neutral_color(box_color(overlay)));
}

QString drawtext_filter(const ProjectClip& clip)
{
    const ClipTextOverlay& overlay = clip.text_overlay;
    // Every outside value is escaped for both parser levels (filter_option_value) or
    // validated (colours), and drawtext's own "%{...}" expansion is off, so the text is
    // drawn exactly as typed. Texts are joined, never substituted with QString::arg.
    QStringList options;
    options.append(QStringLiteral("text=") +
                   filter_option_value(QString::fromStdString(overlay.text)));
    options.append(QStringLiteral("expansion=none"));
    options.append(QStringLiteral("fontsize=") + QString::number(overlay.font_size));
    options.append(QStringLiteral("fontcolor=") + text_color(overlay));
    if (!overlay.font_family.empty())
        options.append(QStringLiteral("font=") +
                       filter_option_value(QString::fromStdString(overlay.font_family)));
    if (!overlay.box_color.empty()) {
        options.append(QStringLiteral("box=1"));
        options.append(QStringLiteral("boxcolor=") + box_color(overlay) + QLatin1Char('@') +
                       fixed(std::clamp(overlay.box_alpha, 0, 255) / 255.0, 3));
    }
    if (overlay.border_w > 0)
        options.append(QStringLiteral("borderw=") + QString::number(overlay.border_w));
    options.append(QStringLiteral("x=(w-text_w)/2+") +
                   QString::number(truncated_number(clip.transform.pos_x)));
    options.append(QStringLiteral("y=(h-text_h)/2+") +
                   QString::number(truncated_number(clip.transform.pos_y)));
    const double start = clip.timeline_start;
    options.append(QStringLiteral("enable='between(t,") + fixed(start, 3) + QLatin1Char(',') +
                   fixed(start + (clip.t_out - clip.t_in), 3) + QStringLiteral(")'"));
    return QStringLiteral("drawtext=") + options.join(QLatin1Char(':'));
}

} // namespace vesk::editor
