#include "widgets/timeline_painter.h"

#include "model/paths.h"

#include <QLine>
#include <QPainter>
#include <QVarLengthArray>

#include <algorithm>
#include <cstring>

namespace vesk::editor {

namespace {

const QColor kBackground(0x1e, 0x1e, 0x1e);
const QColor kRuler(0x25, 0x25, 0x26);
const QColor kRulerText(0x9d, 0xa4, 0xae);
const QColor kHeader(0x2d, 0x2d, 0x30);
const QColor kText(0xe6, 0xed, 0xf3);
const QColor kLaneEven(0x1e, 0x1e, 0x1e);
const QColor kLaneOdd(0x23, 0x23, 0x2a);
const QColor kRowLine(0x3c, 0x3c, 0x3c);
const QColor kTextClipFill(0x4a, 0x4a, 0x4f);
const QColor kClipFill(0x3a, 0x3a, 0x40);
const QColor kClipOutline(0x5a, 0x5a, 0x5f);
const QColor kWaveform(180, 200, 230, 120);

// Boxes wider than this are drawn straight into the viewport, not cached.
constexpr int kMaxCachedWidth = 1024;
// Margin around the viewport within which a box is drawn: a box reaching further is
// drawn only up to it, so huge boxes never reach the paint engine.
constexpr int kDrawMargin = 8;
// A cached box image reaches this far beyond the box, for the outer half of its outline.
constexpr int kImageMargin = 2;

bool same_peaks(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

} // namespace

QString clip_box_label(const ProjectClip& clip)
{
    if (!clip.label.empty())
        return QString::fromStdString(clip.label);
    return to_qstring(clip.source.filename());
}

void draw_clip_box(QPainter& p, const QRect& r, const ProjectClip& clip, bool selected,
                   const QString& label, const QColor& highlight, int viewport_width)
{
    // A box reaching far beyond the viewport is drawn only to just outside it.
    const QRect area(-kDrawMargin, r.top() - kDrawMargin, viewport_width + 2 * kDrawMargin,
                     r.height() + 2 * kDrawMargin);
    const QRect box = r.intersected(area);
    if (box.isEmpty())
        return;

    p.setBrush(clip.kind == ClipKindText ? kTextClipFill : kClipFill);
    p.setPen(selected ? QPen(highlight, 2) : QPen(kClipOutline, 1));
    p.drawRoundedRect(box, 4, 4);

    if (clip.kind == ClipKindVideo && !clip.waveform_peaks.empty()) {
        p.save();
        p.setClipRect(box);
        p.setPen(QPen(kWaveform, 1));
        const int half = r.height() / 2 - 2;
        const int cy = r.center().y();
        const ColumnRange cols = waveform_columns(r, viewport_width);
        QVarLengthArray<QLine, 512> lines;
        for (int x = cols.first; x <= cols.last; ++x) {
            const int a = static_cast<int>(half * waveform_peak(clip.waveform_peaks, r, x));
            lines.append(QLine(x, cy - a, x, cy + a));
        }
        if (!lines.isEmpty())
            p.drawLines(lines.constData(), lines.size());
        p.restore();
    }

    if (r.left() + 6 < viewport_width && !label.isEmpty()) {
        p.setPen(kText);
        p.drawText(box.adjusted(6, 0, -6, 0), Qt::AlignLeft | Qt::AlignVCenter, label);
    }
}

void TimelinePainter::paint(QPainter& p, const TimelineScene& s)
{
    p.fillRect(QRect(QPoint(0, 0), s.viewport), kBackground);
    if (!s.clips || !s.tracks) {
        cache_.clear();
        return;
    }
    p.setFont(s.font);
    paint_ruler(p, s, total_duration(*s.clips));
    paint_tracks(p, s);
    paint_clips(p, s);
    paint_playhead(p, s);
}

void TimelinePainter::paint_ruler(QPainter& p, const TimelineScene& s, double total)
{
    const int rh = s.view.ruler_height;
    p.fillRect(QRect(0, 0, s.viewport.width(), rh), kRuler);
    p.setPen(kRulerText);
    for (const RulerTick& tick : ruler_ticks(s.view, total, s.viewport.width())) {
        p.drawLine(tick.x, rh - 6, tick.x, rh);
        p.drawText(QPoint(tick.x + 2, rh - 8), ruler_label(tick.seconds));
    }
}

void TimelinePainter::paint_tracks(QPainter& p, const TimelineScene& s)
{
    const int vw = s.viewport.width();
    const int vh = s.viewport.height();
    long long y = static_cast<long long>(s.view.ruler_height) - s.view.vscroll;
    const std::vector<Track>& tracks = *s.tracks;
    for (std::size_t i = 0; i < tracks.size() && y <= vh; ++i) {
        const int h = row_height(tracks[i].height_px);
        if (y + h >= 0) {
            const int top = static_cast<int>(y);
            const QRect header(0, top, s.view.header_width, h);
            p.fillRect(header, kHeader);
            p.setPen(kText);
            p.drawText(header.adjusted(8, 0, -4, 0), Qt::AlignLeft | Qt::AlignVCenter,
                       QString::fromStdString(tracks[i].name));
            p.fillRect(QRect(s.view.header_width, top, vw - s.view.header_width, h),
                       i % 2 == 0 ? kLaneEven : kLaneOdd);
            p.setPen(kRowLine);
            p.drawLine(0, top + h - 1, vw, top + h - 1);
        }
        y += h;
    }
}

void TimelinePainter::paint_clips(QPainter& p, const TimelineScene& s)
{
    const std::vector<ProjectClip>& clips = *s.clips;
    const int vw = s.viewport.width();
    const int vh = s.viewport.height();
    if (cache_.size() > clips.size())
        cache_.resize(clips.size());
    // The font and the highlight colour are the same for every box.
    if (s.font != cache_font_ || s.highlight.rgba() != cache_highlight_) {
        cache_.clear();
        cache_font_ = s.font;
        cache_highlight_ = s.highlight.rgba();
    }
    for (std::size_t i = 0; i < clips.size(); ++i) {
        const ProjectClip& clip = clips[i];
        const QRect r = clip_rect(s.view, *s.tracks, clip);
        if (r.right() < s.view.header_width || r.left() > vw || r.bottom() < 0 || r.top() > vh)
            continue;
        const bool selected = s.selection && s.selection->count(static_cast<int>(i)) > 0;
        const QString label = clip_box_label(clip);
        if (r.width() <= kMaxCachedWidth && r.height() > 0) {
            p.drawImage(r.topLeft() - QPoint(kImageMargin, kImageMargin),
                        cached_box(i, clip, r, selected, label, s));
        } else {
            draw_clip_box(p, r, clip, selected, label, s.highlight, vw);
        }
    }
}

const QImage& TimelinePainter::cached_box(std::size_t index, const ProjectClip& clip,
                                          const QRect& r, bool selected, const QString& label,
                                          const TimelineScene& s)
{
    if (cache_.size() <= index)
        cache_.resize(index + 1);
    CachedBox& c = cache_[index];
    const std::vector<float>& peaks =
        clip.kind == ClipKindVideo ? clip.waveform_peaks : std::vector<float>();
    if (!c.image.isNull() && c.size == r.size() && c.selected == selected && c.kind == clip.kind &&
        c.label == label && same_peaks(c.peaks, peaks))
        return c.image;

    c.size = r.size();
    c.selected = selected;
    c.kind = clip.kind;
    c.label = label;
    c.peaks = peaks;
    const QSize margins(2 * kImageMargin, 2 * kImageMargin);
    c.image = QImage(r.size() + margins, QImage::Format_ARGB32_Premultiplied);
    c.image.fill(Qt::transparent);
    QPainter ip(&c.image);
    ip.setFont(s.font);
    draw_clip_box(ip, QRect(QPoint(kImageMargin, kImageMargin), r.size()), clip, selected, label,
                  s.highlight, c.image.width());
    return c.image;
}

void TimelinePainter::paint_playhead(QPainter& p, const TimelineScene& s)
{
    const int x = time_to_x(s.view, s.playhead);
    if (x < s.view.header_width)
        return;
    p.setPen(QPen(s.highlight, 2));
    p.drawLine(x, 0, x, s.viewport.height());
}

} // namespace vesk::editor
