// Timeline paint benchmark: the timeline's viewport rendered into an image, against plain
// QPainter drawing of the same boxes.
//
// 1. 1,000 clips all visible: 10 video tracks of 100 one-second clips, each with a
//    20-character label and 256 peaks, at 15 px/s in a 1600x480 viewport. Baseline:
//    filling and outlining the same 1,000 rectangles. Also the first paint after a zoom
//    step, when every clip box is drawn afresh.
// 2. One 3600 s clip at 200 px/s scrolled to its middle. Baseline: the same box with one
//    viewport width of waveform lines drawn plainly.
// 3. A reel of 3,000 clips on 300 tracks scrolled to its middle: the steady paint and one
//    hover move of the pointer (which asks for the clip under it).
//
// Usage: bench_timeline   (runs offscreen unless QT_QPA_PLATFORM is set)
// Prints figures only; nothing passes or fails.

#include "widgets/timeline_widget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

using namespace vesk::editor;

namespace {

constexpr int kRuns = 50;

double median_ms(const std::function<void()>& run, int runs = kRuns)
{
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        run();
        ms.push_back(t.nsecsElapsed() / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

std::vector<float> peaks(int n, int seed)
{
    std::vector<float> v;
    v.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        v.push_back(static_cast<float>(0.5 + 0.45 * std::sin((i + seed) * 0.37)));
    return v;
}

void render(TimelineWidget& timeline, QImage& image)
{
    timeline.viewport()->render(&image);
}

void report(const char* what, double ms, double baseline_ms, double goal_ms)
{
    std::printf("%-44s %8.3f ms   baseline %8.3f ms   ratio %6.2f   goal <= %.1f ms %s\n", what, ms,
                baseline_ms, baseline_ms > 0 ? ms / baseline_ms : 0.0, goal_ms,
                ms <= goal_ms ? "(met)" : "(missed)");
}

void thousand_clips()
{
    Project project;
    project.tracks.clear();
    for (int t = 0; t < 10; ++t) {
        Track track;
        track.name = "V" + std::to_string(t + 1);
        project.tracks.push_back(track);
    }
    for (int t = 0; t < 10; ++t) {
        for (int i = 0; i < 100; ++i) {
            ProjectClip c;
            c.source = "/clips/session.mp4";
            c.label = "clip " + std::to_string(t * 100 + i) + " of the session";
            c.label.resize(20, '.');
            c.track_idx = t;
            c.timeline_start = i;
            c.t_in = 0;
            c.t_out = 1;
            c.waveform_peaks = peaks(256, t * 100 + i);
            project.clips.push_back(std::move(c));
        }
    }

    TimelineWidget timeline;
    timeline.set_project(&project);
    timeline.set_zoom(15);
    timeline.resize(1600 + 2 * timeline.frameWidth(), 480 + 2 * timeline.frameWidth());
    timeline.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    timeline.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    timeline.show();
    QCoreApplication::processEvents();
    timeline.selection = {5, 505};
    const QSize size = timeline.viewport()->size();
    QImage image(size, QImage::Format_ARGB32_Premultiplied);

    render(timeline, image); // fills the box cache
    double playhead = 0;
    const double ms = median_ms([&] {
        timeline.set_playhead(playhead += 0.06); // what playback repaints for
        render(timeline, image);
    });

    std::vector<QRect> boxes;
    for (const ProjectClip& c : project.clips)
        boxes.push_back(timeline.clip_rect(c));
    const double baseline = median_ms([&] {
        QPainter p(&image);
        p.fillRect(image.rect(), QColor(0x1e, 0x1e, 0x1e));
        p.setPen(QColor(0x5a, 0x5a, 0x5f));
        for (const QRect& r : boxes) {
            p.fillRect(r, QColor(0x3a, 0x3a, 0x40));
            p.drawRect(r);
        }
    });

    // Every zoom step changes every box's width: all are drawn afresh.
    double zoom = 15;
    const double zoomed = median_ms(
        [&] {
            zoom = zoom == 15 ? 15 * 1.1 : 15;
            timeline.set_zoom(zoom);
            render(timeline, image);
        },
        20);

    std::printf(
        "viewport %dx%d, %zu clips, %zu visible\n", size.width(), size.height(),
        project.clips.size(),
        static_cast<std::size_t>(std::count_if(boxes.begin(), boxes.end(), [&](const QRect& r) {
            return r.right() >= 90 && r.left() <= size.width();
        })));
    report("1,000 clips, steady paint (median of 50)", ms, baseline, 4.0);
    std::printf("%-44s %8.3f ms   ratio to baseline %6.2f\n",
                "1,000 clips, first paint after a zoom step", zoomed, zoomed / baseline);
}

void one_long_clip()
{
    Project project;
    ProjectClip c;
    c.source = "/clips/stream.mp4";
    c.label = "full stream recording";
    c.t_in = 0;
    c.t_out = 3600;
    c.waveform_peaks = peaks(360000, 0); // 100 peaks a second
    project.clips.push_back(std::move(c));

    TimelineWidget timeline;
    timeline.set_project(&project);
    timeline.set_zoom(200);
    timeline.resize(1600, 480);
    timeline.show();
    QCoreApplication::processEvents();
    timeline.horizontalScrollBar()->setValue(3600 * 200 / 2);
    const QSize size = timeline.viewport()->size();
    QImage image(size, QImage::Format_ARGB32_Premultiplied);

    render(timeline, image);
    const double ms = median_ms([&] { render(timeline, image); });

    const QRect box = timeline.clip_rect(project.clips[0]);
    const QRect shown = box.intersected(QRect(QPoint(0, 0), size));
    const double baseline = median_ms([&] {
        QPainter p(&image);
        p.fillRect(image.rect(), QColor(0x1e, 0x1e, 0x1e));
        p.fillRect(shown, QColor(0x3a, 0x3a, 0x40));
        p.setPen(QColor(180, 200, 230, 120));
        const int cy = box.center().y();
        for (int x = shown.left(); x <= shown.right(); ++x)
            p.drawLine(x, cy - 10, x, cy + 10);
    });
    std::printf("clip box %d px wide, %d px shown\n", box.width(), shown.width());
    report("one 3600 s clip at 200 px/s (median of 50)", ms, baseline, 1.0);
}

// A reel of 3,000 clips on 300 tracks, each starting half a second after the one before
// on the next track, scrolled to its middle: the steady paint and the pointer's hover
// over the viewport against the 1,000-clip figures above.
void reel_of_thousands()
{
    Project project;
    project.tracks.clear();
    for (int t = 0; t < 300; ++t) {
        Track track;
        track.kind = t < 270 ? TrackKindVideo : TrackKindAudio;
        track.name = (t < 270 ? "V" : "A") + std::to_string(t + 1);
        project.tracks.push_back(track);
    }
    for (int i = 0; i < 3000; ++i) {
        ProjectClip c;
        c.source = "/clips/session " + std::to_string(i % 4) + ".mp4";
        c.label = "Kill " + std::to_string(i);
        c.track_idx = i % 270;
        c.timeline_start = i * 0.5;
        c.t_in = 0;
        c.t_out = 1.0 + (i % 5) * 0.4;
        c.waveform_peaks = peaks(256, i);
        project.clips.push_back(std::move(c));
    }

    TimelineWidget timeline;
    timeline.set_project(&project);
    timeline.resize(1600 + 2 * timeline.frameWidth(), 480 + 2 * timeline.frameWidth());
    timeline.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    timeline.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    timeline.show();
    QCoreApplication::processEvents();
    const QRect middle = timeline.clip_rect(project.clips[1500]);
    timeline.horizontalScrollBar()->setValue(middle.left() - 400);
    timeline.verticalScrollBar()->setValue(middle.top() - 200);
    const QSize size = timeline.viewport()->size();
    QImage image(size, QImage::Format_ARGB32_Premultiplied);

    render(timeline, image);
    double playhead = 750;
    const double ms = median_ms([&] {
        timeline.set_playhead(playhead += 0.06);
        render(timeline, image);
    });
    std::vector<QRect> boxes;
    for (const ProjectClip& c : project.clips) {
        const QRect r = timeline.clip_rect(c);
        if (r.intersects(QRect(QPoint(0, 0), size)))
            boxes.push_back(r);
    }
    const double baseline = median_ms([&] {
        QPainter p(&image);
        p.fillRect(image.rect(), QColor(0x1e, 0x1e, 0x1e));
        p.setPen(QColor(0x5a, 0x5a, 0x5f));
        for (const QRect& r : boxes) {
            p.fillRect(r, QColor(0x3a, 0x3a, 0x40));
            p.drawRect(r);
        }
    });
    // The pointer crossing the viewport: every move asks which clip is under it.
    QWidget* vp = timeline.viewport();
    int x = 0;
    const double hover = median_ms([&] {
        x = (x + 37) % size.width();
        QMouseEvent move(QEvent::MouseMove, QPointF(x, size.height() / 2),
                         QPointF(vp->mapToGlobal(QPoint(x, size.height() / 2))), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(vp, &move);
    });
    std::printf("3,000 clips on 300 tracks, %zu visible in the middle of the reel\n", boxes.size());
    report("3,000 clips / 300 tracks, steady paint", ms, baseline, 4.0);
    std::printf("%-44s %8.3f ms\n", "3,000 clips / 300 tracks, one hover move", hover);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    thousand_clips();
    one_long_clip();
    reel_of_thousands();
    return 0;
}
