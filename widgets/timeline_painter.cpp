#include "widgets/timeline_painter.h"

#include "model/paths.h"

#include <QFontMetrics>
#include <QLine>
#include <QPainter>
#include <QVarLengthArray>

#include <algorithm>
#include <cstring>
#include <memory>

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

// Boxes wider than this are drawn straight into the viewport, not cached: few of them fit
// in a viewport.
constexpr int kMaxCachedWidth = 256;
// Width of the atlas images that hold cached boxes, and the most pixels one paint adds
// to the cache (beyond that, boxes are drawn straight into the viewport).
constexpr int kAtlasWidth = 2048;
constexpr long long kMaxAtlasPixels = 8LL * 1024 * 1024;
// Margin around the viewport within which a box is drawn: a box reaching further is
// drawn only up to it, so huge boxes never reach the paint engine.
constexpr int kDrawMargin = 8;
// A cached box image reaches this far beyond the box, for the outer half of its outline.
constexpr int kImageMargin = 2;
// The least space between the end of one ruler label and the start of the next.
constexpr int kRulerLabelGap = 6;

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
        p.setClipRect(box, Qt::IntersectClip);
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

    // The label starts 6 pixels inside the box's real left edge, also when that lies left
    // of the viewport; its right end stops where the drawn box does.
    const QRect text(QPoint(r.left() + 6, r.top()),
                     QPoint(std::min(r.right(), box.right()) - 6, r.bottom()));
    if (text.left() < viewport_width && text.isValid() && !label.isEmpty()) {
        p.setPen(kText);
        p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, label);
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
    // Rows scroll under the ruler and clips under the header column: each part is drawn
    // only within its own area, so the ruler and the track headers stay whole at any
    // scroll and zoom.
    const int rh = std::max(0, s.view.ruler_height);
    const int hw = std::max(0, s.view.header_width);
    const QRect rows(0, rh, s.viewport.width(), std::max(0, s.viewport.height() - rh));
    const QRect lanes(hw, rh, std::max(0, s.viewport.width() - hw), rows.height());
    p.save();
    p.setClipRect(rows);
    paint_tracks(p, s);
    p.setClipRect(lanes);
    paint_clips(p, s);
    p.restore();
    p.save();
    p.setClipRect(QRect(hw, 0, std::max(0, s.viewport.width() - hw), s.viewport.height()));
    paint_playhead(p, s);
    p.restore();
}

void TimelinePainter::paint_ruler(QPainter& p, const TimelineScene& s, double total)
{
    const int rh = s.view.ruler_height;
    p.fillRect(QRect(0, 0, s.viewport.width(), rh), kRuler);
    p.setPen(kRulerText);
    // Every label starts 2 pixels after its tick and keeps a gap before the next one.
    const QFontMetrics metrics(p.font());
    const auto label_px = [&metrics](double seconds) {
        return metrics.horizontalAdvance(ruler_label(seconds)) + kRulerLabelGap;
    };
    for (const RulerTick& tick : ruler_ticks(s.view, total, s.viewport.width(), label_px)) {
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

bool TimelinePainter::CachedBox::matches(const QSize& box_size, bool is_selected, int clip_kind,
                                         const QString& text,
                                         const std::vector<float>& clip_peaks) const
{
    return atlas && size == box_size && selected == is_selected && kind == clip_kind &&
           label == text && same_peaks(peaks, clip_peaks);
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

    // The visible boxes in paint order; boxes missing from the cache are drawn together
    // into one new atlas image before anything is blitted.
    struct Item
    {
        std::size_t index;
        QRect r;
        bool selected;
        QString label;
        bool cached;
    };
    std::vector<Item> items;
    std::vector<std::size_t> misses; // positions in items
    const std::vector<float> no_peaks;
    long long atlas_pixels = 0;
    const RowLayout rows = row_layout(s.view, *s.tracks);
    for (std::size_t i = 0; i < clips.size(); ++i) {
        const ProjectClip& clip = clips[i];
        const QRect r = clip_rect(s.view, rows, clip);
        if (r.right() < s.view.header_width || r.left() > vw || r.bottom() < 0 || r.top() > vh)
            continue;
        Item item{i, r, s.selection && s.selection->count(static_cast<int>(i)) > 0,
                  clip_box_label(clip), false};
        if (r.width() <= kMaxCachedWidth && r.height() > 0) {
            if (cache_.size() <= i)
                cache_.resize(i + 1);
            const std::vector<float>& peaks =
                clip.kind == ClipKindVideo ? clip.waveform_peaks : no_peaks;
            if (cache_[i].matches(r.size(), item.selected, clip.kind, item.label, peaks)) {
                item.cached = true;
            } else {
                const long long area = static_cast<long long>(r.width() + 2 * kImageMargin) *
                                       (r.height() + 2 * kImageMargin);
                if (atlas_pixels + area <= kMaxAtlasPixels) {
                    atlas_pixels += area;
                    item.cached = true;
                    misses.push_back(items.size());
                }
            }
        }
        items.push_back(std::move(item));
    }

    if (!misses.empty()) {
        // Shelf packing: boxes left to right in rows as tall as their tallest box.
        std::vector<QPoint> at;
        at.reserve(misses.size());
        int x = 0, y = 0, shelf = 0;
        for (std::size_t m : misses) {
            const QSize cell = items[m].r.size() + QSize(2 * kImageMargin, 2 * kImageMargin);
            if (x + cell.width() > kAtlasWidth) {
                x = 0;
                y += shelf;
                shelf = 0;
            }
            at.emplace_back(x, y);
            x += cell.width();
            shelf = std::max(shelf, cell.height());
        }
        auto atlas =
            std::make_shared<QImage>(kAtlasWidth, y + shelf, QImage::Format_ARGB32_Premultiplied);
        atlas->fill(Qt::transparent);
        QPainter ap(atlas.get());
        ap.setFont(s.font);
        for (std::size_t k = 0; k < misses.size(); ++k) {
            const Item& item = items[misses[k]];
            const ProjectClip& clip = clips[item.index];
            const QRect box(at[k] + QPoint(kImageMargin, kImageMargin), item.r.size());
            draw_clip_box(ap, box, clip, item.selected, item.label, s.highlight, kAtlasWidth);
            CachedBox& c = cache_[item.index];
            c.size = item.r.size();
            c.selected = item.selected;
            c.kind = clip.kind;
            c.label = item.label;
            c.peaks = clip.kind == ClipKindVideo ? clip.waveform_peaks : no_peaks;
            c.atlas = atlas;
            c.source = box.adjusted(-kImageMargin, -kImageMargin, kImageMargin, kImageMargin);
        }
        // Boxes out of view would keep older atlases alive: drop them with each new one.
        std::vector<bool> visible(cache_.size(), false);
        for (const Item& item : items)
            visible[item.index] = true;
        for (std::size_t i = 0; i < cache_.size(); ++i) {
            if (!visible[i])
                cache_[i] = CachedBox();
        }
    }

    for (const Item& item : items) {
        if (item.cached) {
            const CachedBox& c = cache_[item.index];
            p.drawImage(item.r.topLeft() - QPoint(kImageMargin, kImageMargin), *c.atlas, c.source);
        } else {
            draw_clip_box(p, item.r, clips[item.index], item.selected, item.label, s.highlight, vw);
        }
    }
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
