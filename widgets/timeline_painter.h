#pragma once
// Draws the timeline's viewport: ruler, track rows, clip boxes with waveform and label,
// and the playhead. Only what lies inside the viewport is drawn: visible ticks, visible
// rows and clips, and the waveform columns inside the viewport. Rows never cover the
// ruler, and clips and the playhead never cover the track header column.
//
// Clip boxes up to a few hundred pixels wide are drawn once, all the boxes missing from
// one paint together into one atlas image, and blitted on later paints while the clip's
// size, look and content stay the same; a playhead update or a scroll then costs little
// more than the blits.

#include "widgets/timeline_geometry.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QSize>

#include <memory>
#include <set>
#include <string>
#include <vector>

class QPainter;

namespace vesk::editor {

// Everything one paint reads.
struct TimelineScene
{
    const std::vector<ProjectClip>* clips = nullptr; // null: no project, background only
    const std::vector<Track>* tracks = nullptr;
    const std::set<int>* selection = nullptr;
    TimelineView view;
    QSize viewport;
    double playhead = 0.0;
    QColor highlight;
    QFont font;
};

class TimelinePainter
{
public:
    void paint(QPainter& p, const TimelineScene& scene);
    // Forgets every cached clip box.
    void clear() { cache_.clear(); }

private:
    // A clip box drawn once, kept as a region of a shared atlas image, with what it was
    // drawn from.
    struct CachedBox
    {
        QSize size;
        bool selected = false;
        int kind = 0;
        QString label;
        std::vector<float> peaks;
        std::shared_ptr<const QImage> atlas;
        QRect source; // the box with its margin, in the atlas

        bool matches(const QSize& box_size, bool is_selected, int clip_kind, const QString& text,
                     const std::vector<float>& clip_peaks) const;
    };

    void paint_ruler(QPainter& p, const TimelineScene& s, double total);
    void paint_tracks(QPainter& p, const TimelineScene& s);
    void paint_clips(QPainter& p, const TimelineScene& s);
    void paint_playhead(QPainter& p, const TimelineScene& s);

    std::vector<CachedBox> cache_;
    QFont cache_font_;
    QRgb cache_highlight_ = 0;
};

// The text shown in a clip box: its label, else the file name of its source.
QString clip_box_label(const ProjectClip& clip);

// Draws one clip box at r: fill, outline, waveform (only columns within 0 ..
// viewport_width - 1) and label.
void draw_clip_box(QPainter& p, const QRect& r, const ProjectClip& clip, bool selected,
                   const QString& label, const QColor& highlight, int viewport_width);

} // namespace vesk::editor
