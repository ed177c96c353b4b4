// What a person sees: a real timeline and transport bar on an X server, grabbed to PNG
// files kept in the build tree (screenshots/ beside this program) and checked at a few
// pixels.

#include "widgets/timeline_widget.h"
#include "widgets/transport_bar.h"

#include "tests/support/test_env.h"
#include "tests/widgets/widget_test_helpers.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QScrollBar>

#include <cmath>

using namespace vesk::editor;
using namespace vesk::test;

namespace {

// Every clip gets an in point of 1.5 s, so t_out is 1.5 + length. Its source path is built from
// the label.
ProjectClip clip(int kind, const char* label, int track, double start, double length)
{
    ProjectClip c;
    c.kind = kind;
    c.label = label;
    c.source = std::string("/clips/") + label + ".mp4";
    c.track_idx = track;
    c.timeline_start = start;
    c.t_in = 1.5;
    c.t_out = 1.5 + length;
    return c;
}

// Without a height argument, tracks are 36 px tall.
Track track(int kind, const char* name, int height = 36)
{
    Track t;
    t.kind = kind;
    t.name = name;
    t.height_px = height;
    return t;
}

// The image is written to a screenshots directory beside the test binary, which is created if
// missing. On a failed write the function returns an empty string, which callers check with
// QVERIFY.
QString save(const QImage& image, const QString& name)
{
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name;
    if (!image.save(path))
        return {};
    qInfo("screenshot: %s", qPrintable(path));
    return path;
}

// Compares the red, green and blue channels only, ignoring alpha. A tolerance of 0 demands an
// exact match.
bool near(const QColor& a, const QColor& b, int tolerance = 3)
{
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

} // namespace

class TestTimelineScreenshot : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void timeline()
    {
        // Screenshots must come from real X rendering, so any other Qt platform fails at once.
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        Project project;
        project.tracks = {track(TrackKindVideo, "V1", 48), track(TrackKindVideo, "V2"),
                          track(TrackKindAudio, "A1", 52)};
        project.clips = {clip(ClipKindVideo, "intro take 3", 0, 0.5, 6.0),
                         clip(ClipKindText, "Title: Round two", 1, 3.0, 5.0),
                         clip(ClipKindVideo, "boss fight", 0, 7.0, 12.0),
                         clip(ClipKindVideo, "", 2, 1.0, 9.5)};
        // This clip has an empty label, and its source path contains spaces, parentheses and a
        // non-ASCII letter.
        project.clips[3].source = "/clips/voice over (Zoë).m4a";
        // A recording's peaks: quiet, a loud stretch, quiet again.
        std::vector<float>& peaks = project.clips[2].waveform_peaks;
        // 480 peaks rise from about 0.15 to a loud middle and fall again. The check below, a > 4,
        // samples that loud middle.
        for (int i = 0; i < 480; ++i)
            peaks.push_back(
                static_cast<float>(0.15 + 0.7 * std::pow(std::sin(i / 480.0 * 3.14159), 2) *
                                              (0.6 + 0.4 * std::sin(i * 0.7))));

        TimelineWidget timeline;
        timeline.resize(900, 300);
        // The project is set before show(), so the first exposed frame already draws it.
        timeline.set_project(&project);
        timeline.set_playhead(12.0);
        timeline.show();
        QVERIFY(QTest::qWaitForWindowExposed(&timeline));
        QWidget* vp = timeline.viewport();
        // clip_rect is in viewport coordinates, the same space the click goes to.
        const QRect selected_box = timeline.clip_rect(project.clips[0]);
        QTest::mouseClick(vp, Qt::LeftButton, Qt::NoModifier, selected_box.center());
        QCOMPARE(timeline.selection, std::set<int>{0});
        // The selection repaint is processed before the grab.
        QCoreApplication::processEvents();

        // RGB32 makes pixelColor comparisons independent of the grab's format and alpha.
        const QImage shot = timeline.grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(shot.size(), QSize(900, 300));
        QVERIFY(!save(shot, QStringLiteral("timeline.png")).isEmpty());

        // clip_rect and time_to_x give viewport coordinates, but the shot covers the whole widget,
        // so every probe is offset by the viewport's position.
        const QPoint at = vp->mapTo(&timeline, QPoint(0, 0));
        const auto pixel = [&shot, at](int x, int y) {
            return shot.pixelColor(at.x() + x, at.y() + y);
        };
        const QColor highlight = timeline.palette().color(QPalette::Highlight);

        // The selected clip's outline, and an unselected clip's plain one.
        const int mid_y = selected_box.center().y();
        QVERIFY(near(pixel(selected_box.left(), mid_y), highlight));
        const QRect text_box = timeline.clip_rect(project.clips[1]);
        QVERIFY(near(pixel(text_box.left(), text_box.center().y()), QColor(0x5a, 0x5a, 0x5f)));
        QVERIFY(near(pixel(text_box.left() + 3, text_box.bottom() - 3), QColor(0x4a, 0x4a, 0x4f)));

        // A waveform column: the peak's height in the blended wave colour, fill beyond it.
        const QRect wave_box = timeline.clip_rect(project.clips[2]);
        const int x = wave_box.left() + wave_box.width() / 2;
        const int half = wave_box.height() / 2 - 2;
        const int cy = wave_box.center().y();
        // The column is mapped to a peak index the way waveform_peak does it: its fraction of the
        // box width times the number of peaks.
        const double pos = double(x - wave_box.left()) / wave_box.width() * peaks.size();
        // The amplitude is the peak, clamped to 0 to 1, times half the box height less 2 px.
        const int a = static_cast<int>(half * std::clamp(peaks[std::size_t(pos)], 0.0f, 1.0f));
        QVERIFY(a > 4);
        const QColor fill(0x3a, 0x3a, 0x40);
        // The wave colour 180, 200, 230 is blended at alpha 120 over the fill, channel by channel,
        // and rounded like the painter does.
        const QColor wave(qRound(0x3a + (180 - 0x3a) * 120 / 255.0),
                          qRound(0x3a + (200 - 0x3a) * 120 / 255.0),
                          qRound(0x40 + (230 - 0x40) * 120 / 255.0));
        // The probes just inside the wave's top and bottom use a tolerance of 4 to allow blend
        // rounding. Two pixels above the wave must show the fill.
        QVERIFY(near(pixel(x, cy - a + 1), wave, 4));
        QVERIFY(near(pixel(x, cy + a - 1), wave, 4));
        QVERIFY(near(pixel(x, cy - a - 2), fill));

        // The playhead: a 2-pixel line in the highlight colour down the whole viewport.
        const int px = timeline.time_to_x(12.0);
        for (int y : {5, 40, 250}) {
            // The 2 px line may cover px - 1 and px, or px and px + 1, so either pixel may match.
            // Pixels 3 px away must not.
            QVERIFY(near(pixel(px, y), highlight) || near(pixel(px - 1, y), highlight));
            QVERIFY(!near(pixel(px - 3, y), highlight));
            QVERIFY(!near(pixel(px + 3, y), highlight));
        }
        // The ruler counts seconds left of the header edge only from the header on.
        QVERIFY(near(pixel(20, 10), QColor(0x25, 0x25, 0x26)));
    }

    // Scrolled and zoomed any way, the header column shows the track headers and the
    // ruler's corner cell exactly as they look without any clip, also for the project of
    // hostile values; a clip or the playhead reaching past the header edge stays in the lanes.
    void header_column_stays_whole_data()
    {
        QTest::addColumn<int>("kind"); // 0 recording shapes, 1 hostile values, 2 ... without tracks
        QTest::newRow("recording shapes") << 0;
        QTest::newRow("tracks of extreme heights") << 1;
        QTest::newRow("no tracks") << 2;
    }
    void header_column_stays_whole()
    {
        QFETCH(int, kind);
        Project project;
        int straddling = 0; // the clip whose start is scrolled 40 px past the header edge
        if (kind == 0) {
            project.tracks = {track(TrackKindVideo, "V1", 48), track(TrackKindVideo, "V2 overlay"),
                              track(TrackKindAudio, "A1", 52), track(TrackKindAudio, "A2")};
            project.clips = {clip(ClipKindVideo, "intro take 3", 0, 0.5, 6.0),
                             clip(ClipKindText, "Title: Round two", 1, 3.0, 5.0),
                             clip(ClipKindVideo, "boss fight", 0, 7.0, 40.0),
                             clip(ClipKindVideo, "voice", 2, 1.0, 30.5),
                             clip(ClipKindVideo, "music", 3, 0.0, 60.0)};
            project.clips[2].waveform_peaks.assign(3000, 0.8f);
            straddling = 2;
        } else {
            // The hostile project is read from a file in the sandbox. Clips 1 and 5 are indexed
            // below, so it must load with at least six clips.
            const QString file = sandbox_root() + QStringLiteral("/hostile.veskproj");
            QVERIFY(write_hostile_project(file));
            QVERIFY(project.load(to_path(file)));
            if (kind == 2)
                project.tracks.clear();
            project.clips[1].waveform_peaks.assign(100000, 0.5f);
            straddling = 5;
        }

        TimelineWidget timeline;
        timeline.resize(900, 170);
        timeline.set_project(&project);
        // Every clip is selected, so selection outlines are part of what must stay out of the
        // header.
        for (int i = 0; i < project.clip_count(); ++i)
            timeline.selection.insert(i);
        timeline.show();
        QVERIFY(QTest::qWaitForWindowExposed(&timeline));
        QWidget* vp = timeline.viewport();
        QScrollBar* h = timeline.horizontalScrollBar();
        QScrollBar* v = timeline.verticalScrollBar();
        const int hw = timeline.view().header_width;
        const int rh = timeline.view().ruler_height;
        // Only the viewport is grabbed, so pixel x and y are viewport coordinates, like track_y
        // and the header width.
        const auto shot = [vp] {
            return vp->grab().toImage().convertToFormat(QImage::Format_RGB32);
        };

        for (double zoom : {30.0, 200.0, 5.0}) {
            timeline.set_zoom(zoom);
            const double start = project.clips[std::size_t(straddling)].timeline_start;
            // This scroll value is the clip's start in pixels plus 40. The start is then drawn at
            // x = hw - 40, under the header, and the value is clamped to the scroll range.
            const int straddle = int(std::clamp(start * zoom + 40.0, 0.0, double(h->maximum())));
            for (int hs : {0, straddle, h->maximum() / 3, h->maximum()}) {
                for (int vs : {0, v->maximum() / 2, v->maximum()}) {
                    h->setValue(hs);
                    v->setValue(vs);
                    // The playhead on the header edge.
                    timeline.set_playhead(h->value() / zoom);
                    const QImage with_clips = shot();
                    std::vector<ProjectClip> clips;
                    // The clips are swapped out for the reference grab and swapped back, which
                    // leaves the project as it was for the next scroll position.
                    clips.swap(project.clips);
                    const QImage without_clips = shot();
                    clips.swap(project.clips);
                    const QString where = QStringLiteral("%1 px/s, scrolled to %2, %3")
                                              .arg(zoom)
                                              .arg(h->value())
                                              .arg(v->value());
                    // Only one grab per zoom and data row is saved, the one at the straddling
                    // scroll with the rows scrolled to the bottom.
                    if (hs == straddle && vs == v->maximum())
                        save(with_clips, QStringLiteral("timeline_scrolled_%1_%2.png")
                                             .arg(QTest::currentDataTag())
                                             .arg(int(zoom))
                                             .replace(QLatin1Char(' '), QLatin1Char('_')));
                    // The ruler's corner cell, whatever the rows below it are scrolled to.
                    for (int y = 0; y < rh; ++y)
                        for (int x = 0; x < hw; ++x)
                            QVERIFY2(near(with_clips.pixelColor(x, y), QColor(0x25, 0x25, 0x26), 0),
                                     qPrintable(QStringLiteral("corner cell at %1,%2; %3")
                                                    .arg(x)
                                                    .arg(y)
                                                    .arg(where)));
                    // Each visible header row is filled in the header colour at its edge.
                    for (int i = 0; i < project.track_count(); ++i) {
                        // The probe is 2 px into each row and just inside the header's right edge.
                        // Rows scrolled under the ruler or past the bottom are skipped.
                        const int y = timeline.track_y(i) + 2;
                        if (y > rh && y < vp->height())
                            QVERIFY2(
                                near(with_clips.pixelColor(hw - 2, y), QColor(0x2d, 0x2d, 0x30), 0),
                                qPrintable(where));
                    }
                    // Every header pixel, ruler corner included, must match the grab without
                    // clips. Any difference counts as covered.
                    int covered = 0;
                    for (int y = 0; y < vp->height(); ++y)
                        for (int x = 0; x < hw; ++x)
                            covered += with_clips.pixel(x, y) != without_clips.pixel(x, y);
                    QVERIFY2(covered == 0, qPrintable(QStringLiteral("%1 header pixels covered; %2")
                                                          .arg(covered)
                                                          .arg(where)));
                }
            }
        }
    }

    void transport_bar()
    {
        TransportBar bar;
        bar.resize(900, 72);
        // Current time 75.5 s of a 3725 s total. This screenshot is only saved and size-checked,
        // with no pixel probes.
        bar.set_time(75.5, 3725);
        bar.set_playing(true);
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        const QImage shot = bar.grab().toImage();
        QVERIFY(!save(shot, QStringLiteral("transport.png")).isEmpty());
        QCOMPARE(shot.size(), QSize(900, 72));
    }
};

VESK_TEST_GUI_MAIN(TestTimelineScreenshot)
#include "test_timeline_screenshot.moc"
