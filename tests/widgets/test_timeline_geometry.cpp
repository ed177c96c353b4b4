/*
 * Exercises the pure timeline geometry functions: time-to-pixel mapping and its inverse, track row
 * tops and hit tests, clip boxes, scroll ranges, ruler ticks and labels, waveform sampling,
 * snapping, trim points, zoom steps and timecode text. Each data-driven slot pairs a *_data table
 * with a body that fetches the columns with QFETCH and compares. Many rows feed NaN, infinity,
 * 1e300 or huge ints, to show that results stay finite and inside kMaxTimelinePixel and
 * kMaxTimelineScroll. The expected numbers follow from the default view: time 0 sits at x 90 when
 * unscrolled, and the first row starts at y 22.
 */
#include "widgets/timeline_geometry.h"

#include "tests/support/test_env.h"

#include <cmath>
#include <limits>

using namespace vesk::editor;

// These declarations let QTest::addColumn and QFETCH carry std::vector columns as QVariant
// payloads.
Q_DECLARE_METATYPE(std::vector<int>)
Q_DECLARE_METATYPE(std::vector<double>)

namespace {

// Non-finite inputs for the rows that check clamping and fallbacks.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Only the zoom and the two scroll offsets are set. Every other view field keeps its default, and
// all the expectations below depend on those defaults.
TimelineView view_at(double pps, int hscroll = 0, int vscroll = 0)
{
    TimelineView v;
    v.px_per_sec = pps;
    v.hscroll = hscroll;
    v.vscroll = vscroll;
    return v;
}

// Only the kind and the height are set. Later rows pass hostile heights here, and the code under
// test clamps them.
Track track(int kind, int height)
{
    Track t;
    t.kind = kind;
    t.height_px = height;
    return t;
}

// A clip's timeline length is t_out minus t_in. The rows of total_duration and clip_boxes show
// that t_in itself never moves the box.
ProjectClip clip(double start, double t_in, double t_out, int track_idx = 0)
{
    ProjectClip c;
    c.timeline_start = start;
    c.t_in = t_in;
    c.t_out = t_out;
    c.track_idx = track_idx;
    return c;
}

} // namespace

class TestTimelineGeometry : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Each row's x is 90 + t * pps - hscroll, rounded half away from zero, with the offset from 90
    // capped at kMaxTimelinePixel.
    void time_to_x_rounds_and_clamps_data()
    {
        QTest::addColumn<double>("pps");
        QTest::addColumn<int>("hscroll");
        QTest::addColumn<double>("t");
        QTest::addColumn<int>("x");
        // 90 + 30 * 1 = 120.
        QTest::newRow("one second") << 30.0 << 0 << 1.0 << 120;
        // 2 * 0.25 = 0.5 px, which rounds up to 1, giving 91.
        QTest::newRow("half pixel rounds up") << 2.0 << 0 << 0.25 << 91;
        QTest::newRow("below half pixel") << 3.0 << 0 << 0.1 << 90;
        // 90 + 60 - 45 = 105.
        QTest::newRow("scrolled") << 30.0 << 45 << 2.0 << 105;
        // 90 + 30 - 300 = -180. A result left of the header column is returned as is, not clamped
        // to 90.
        QTest::newRow("left of the header") << 30.0 << 300 << 1.0 << -180;
        // 0.5 - 1 = -0.5 rounds to -1, giving 89. The rounding happens after the scroll is
        // subtracted.
        QTest::newRow("negative half pixel away from zero") << 2.0 << 1 << 0.25 << 89;
        // The offset from the header edge saturates at the cap instead of overflowing int.
        QTest::newRow("huge time") << 30.0 << 0 << 1e300 << 90 + kMaxTimelinePixel;
        QTest::newRow("huge negative time") << 30.0 << 0 << -1e300 << 90 - kMaxTimelinePixel;
        QTest::newRow("infinite") << 200.0 << 0 << kInf << 90 + kMaxTimelinePixel;
        // NaN falls back to the header edge itself.
        QTest::newRow("not a number") << 30.0 << 0 << kNaN << 90;
    }
    void time_to_x_rounds_and_clamps()
    {
        QFETCH(double, pps);
        QFETCH(int, hscroll);
        QFETCH(double, t);
        QFETCH(int, x);
        QCOMPARE(time_to_x(view_at(pps, hscroll), t), x);
    }

    // Time is (x - 90 + hscroll) / pps. When hscroll is 60, both x 0 and x 90 give 60 / 30 = 2 s,
    // because any x left of the header counts as the header edge.
    void x_to_time_stops_at_the_header_edge()
    {
        QCOMPARE(x_to_time(view_at(30.0), 120), 1.0);
        QCOMPARE(x_to_time(view_at(30.0, 60), 0), 2.0);
        QCOMPARE(x_to_time(view_at(30.0, 60), 90), 2.0);
        // x_to_timeline_pixel returns hscroll + x - 90 as long long, so the sum is compared in 64
        // bits even at the scroll cap.
        QCOMPARE(x_to_timeline_pixel(view_at(30.0, kMaxTimelineScroll), 1000),
                 static_cast<long long>(kMaxTimelineScroll) + 910);
    }

    // Rows at clamped heights, measured in 64 bits: 2147483647 stands for 400, -5 for 16.
    void rows_data()
    {
        // Heights in pixels, one video track per entry.
        QTest::addColumn<std::vector<int>>("heights");
        QTest::addColumn<int>("vscroll");
        QTest::addColumn<std::vector<int>>("tops");   // track_y(-1), (0), (1), ... (count + 2)
        QTest::addColumn<std::vector<int>>("probes"); // y values for track_at_y
        QTest::addColumn<std::vector<int>>("rows");   // and their rows
        // Tops are 22, 22 + 36 = 58 and 58 + 50 = 108. Index -1 gets the ruler's bottom, and
        // indices past the end get the bottom of the last row. A probe hits a row when it lies in
        // the half-open span from top to top plus height, so 22 maps to row 0, 58 to row 1, and 21
        // and 108 map to -1.
        QTest::newRow("two rows") << std::vector<int>{36, 50} << 0
                                  << std::vector<int>{22, 22, 58, 108, 108, 108}
                                  << std::vector<int>{21, 22, 57, 58, 107, 108}
                                  << std::vector<int>{-1, 0, 0, 1, 1, -1};
        // A 30 px vertical scroll shifts every top up by 30, even above the ruler, to -8.
        QTest::newRow("scrolled") << std::vector<int>{36, 50} << 30
                                  << std::vector<int>{-8, -8, 28, 78, 78, 78}
                                  << std::vector<int>{-9, -8, 27, 28, 77, 78}
                                  << std::vector<int>{-1, 0, 0, 1, 1, -1};
        // With the clamped heights, tops run 22, 422, 438 and 838.
        QTest::newRow("hostile heights") << std::vector<int>{2147483647, -5, 2147483647} << 0
                                         << std::vector<int>{22, 22, 422, 438, 838, 838, 838}
                                         << std::vector<int>{421, 422, 437, 438, 837, 838}
                                         << std::vector<int>{0, 1, 1, 2, 2, -1};
        // With no tracks, every index's top is the ruler bottom and no probe hits a row.
        QTest::newRow("no tracks") << std::vector<int>{} << 0 << std::vector<int>{22, 22, 22, 22}
                                   << std::vector<int>{0, 22, 100} << std::vector<int>{-1, -1, -1};
    }
    // Indices run from -1 to count + 2, so the rows check clip placement for negative and
    // out-of-range track indices as well as real ones.
    void rows()
    {
        QFETCH(std::vector<int>, heights);
        QFETCH(int, vscroll);
        QFETCH(std::vector<int>, tops);
        QFETCH(std::vector<int>, probes);
        QFETCH(std::vector<int>, rows);
        std::vector<Track> tracks;
        for (int h : heights)
            tracks.push_back(track(TrackKindVideo, h));
        const TimelineView v = view_at(30.0, 0, vscroll);
        // The rows measured once for thousands of clips put each box on the same row.
        const RowLayout layout = row_layout(v, tracks);
        for (std::size_t n = 0; n < tops.size(); ++n) {
            QCOMPARE(track_y(v, tracks, static_cast<int>(n) - 1), tops[n]);
            const ProjectClip c = clip(0.0, 0.0, 1.0, static_cast<int>(n) - 1);
            QCOMPARE(clip_rect(v, layout, c), clip_rect(v, tracks, c));
            // A clip box starts 2 px below its row's top.
            QCOMPARE(clip_rect(v, layout, c).top(), tops[n] + 2);
        }
        for (std::size_t i = 0; i < probes.size(); ++i)
            QCOMPARE(track_at_y(v, tracks, probes[i]), rows[i]);
    }

    // A box is x = 90 + start * 30, y = row top + 2, width = length * 30 with a floor of 2 px, and
    // height = row height - 4.
    void clip_boxes_data()
    {
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("length");
        QTest::addColumn<int>("track_idx");
        QTest::addColumn<QRect>("box");
        // Tracks of 36 and 50 pixels at 30 px/s.
        QTest::newRow("first row") << 1.0 << 2.0 << 0 << QRect(120, 24, 60, 32);
        // The second row's top is 58, giving y 60, and its height is 50 - 4 = 46.
        QTest::newRow("second row") << 0.0 << 1.0 << 1 << QRect(90, 60, 30, 46);
        QTest::newRow("three pixels") << 0.0 << 0.1 << 0 << QRect(90, 24, 3, 32);
        // 0.06 * 30 = 1.8 px rounds to 2.
        QTest::newRow("two pixels stay two") << 0.0 << 0.06 << 0 << QRect(90, 24, 2, 32);
        // 0.6 px rounds to 1, and the floor widens it to 2.
        QTest::newRow("one pixel drawn two") << 0.0 << 0.02 << 0 << QRect(90, 24, 2, 32);
        // An empty clip still gets a 2 px box at its start, 90 + 150 = 240. A negative length gets
        // the same box.
        QTest::newRow("zero length") << 5.0 << 0.0 << 0 << QRect(240, 24, 2, 32);
        QTest::newRow("negative length") << 5.0 << -3.0 << 0 << QRect(240, 24, 2, 32);
        // Track 7 does not exist. The box sits at the bottom of the last row, 108 + 2, with a 32
        // px height.
        QTest::newRow("track past the last row") << 0.0 << 1.0 << 7 << QRect(90, 110, 30, 32);
        // Index -1 is placed like row 0, at the ruler bottom plus 2.
        QTest::newRow("negative track at the ruler") << 0.0 << 1.0 << -1 << QRect(90, 24, 30, 32);
        QTest::newRow("start 1e300")
            << 1e300 << 1.0 << 0 << QRect(90 + kMaxTimelinePixel, 24, 2, 32);
        // A huge length is capped at kMaxTimelinePixel of width.
        QTest::newRow("length 1e300") << 0.0 << 1e300 << 0 << QRect(90, 24, kMaxTimelinePixel, 32);
    }
    void clip_boxes()
    {
        QFETCH(double, start);
        QFETCH(double, length);
        QFETCH(int, track_idx);
        QFETCH(QRect, box);
        const std::vector<Track> tracks{track(TrackKindVideo, 36), track(TrackKindAudio, 50)};
        const QRect r =
            clip_rect(view_at(30.0), tracks, clip(start, 10.0, 10.0 + length, track_idx));
        QCOMPARE(r, box);
        // QRect::right() is left + width - 1, so this checks that the width is not off by one.
        QCOMPARE(r.right(), box.left() + box.width() - 1);
        const ProjectClip c = clip(start, 10.0, 10.0 + length, track_idx);
        // A layout measured once must give the same box as measuring from the tracks each time.
        QCOMPARE(clip_rect(view_at(30.0), row_layout(view_at(30.0), tracks), c), box);
    }

    // The result is the largest clip end, timeline_start + t_out - t_in, with a floor of 0.
    void total_duration_is_the_last_end()
    {
        QCOMPARE(total_duration({}), 0.0);
        // -10 + 2 = -8, which is floored to 0.
        QCOMPARE(total_duration({clip(-10, 0, 2)}), 0.0);
        // The ends are 1 + 3 = 4, 12.5 and 1, so the largest wins regardless of order.
        QCOMPARE(total_duration({clip(1, 2, 5), clip(10, 0, 2.5), clip(0, 0, 1)}), 12.5);
        // A start of 1e308 and an in point of -1e308 add up to infinity.
        QVERIFY(std::isinf(total_duration({clip(1e308, -1e308, 0)})));
    }

    // h_max is 90 + total * pps - width + 200, with a floor of 0 and a cap of kMaxTimelineScroll;
    // the 200 is slack past the end. v_max is 22 + the sum of the heights - the viewport height,
    // with a floor of 0.
    void scroll_ranges_carry_slack_and_stay_capped()
    {
        const std::vector<Track> none;
        ScrollRanges r = scroll_ranges(view_at(30.0), none, 0.0, QSize(200, 100));
        QCOMPARE(r.h_max, 90); // 90 + 0 - 200 + 200
        // The page is the width left of the lanes: 200 - 90 = 110.
        QCOMPARE(r.h_page, 110);
        // 22 + 0 - 100 is negative, so 0.
        QCOMPARE(r.v_max, 0);
        r = scroll_ranges(view_at(30.0), none, 0.0, QSize(400, 100));
        // 90 - 400 + 200 = -110, which is floored to 0.
        QCOMPARE(r.h_max, 0);

        const std::vector<Track> rows{track(0, 36), track(1, 50)};
        r = scroll_ranges(view_at(30.0), rows, 10.0, QSize(500, 80));
        QCOMPARE(r.h_max, 90 + 300 - 500 + 200);
        // 22 + 36 + 50 - 80 = 28.
        QCOMPARE(r.v_max, 22 + 86 - 80);
        QCOMPARE(r.v_page, 80);

        // 10000 rows at the clamped 400 px each are 4,000,000 px tall, summed without overflow.
        const std::vector<Track> huge(10000, track(0, 2147483647));
        // Every hostile total, including NaN and negatives, keeps h_max inside its bounds.
        for (double total : {1e300, kInf, kNaN, -1e300}) {
            r = scroll_ranges(view_at(200.0), huge, total, QSize(800, 300));
            QVERIFY(r.h_max >= 0 && r.h_max <= kMaxTimelineScroll);
            QCOMPARE(r.v_max, 22 + 10000 * 400 - 300);
        }
        // An empty project with an enormous total hits the cap exactly.
        QCOMPARE(scroll_ranges(view_at(200.0), none, 1e300, QSize(800, 300)).h_max,
                 kMaxTimelineScroll);
    }

    // Without measured labels the step comes from the zoom: 1 s at 30 px/s, 5 s at 10 px/s, 10 s
    // below 8 px/s. Ticks run to the first step strictly after the total, so 12.5 ends at 13, 40
    // at 2 s steps ends at 42, and an empty timeline ends at 1. Only ticks whose x lies between
    // the header edge and the width are returned.
    void ruler_ticks_data()
    {
        QTest::addColumn<double>("pps");
        QTest::addColumn<int>("hscroll");
        QTest::addColumn<double>("total");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("char_px"); // label width per character; 0: not measured
        QTest::addColumn<std::vector<double>>("seconds");
        std::vector<double> all13;
        for (int n = 0; n <= 13; ++n)
            all13.push_back(n);
        // At 1 s steps from 0, 12.5 s needs 14 ticks, 0 to 13.
        QTest::newRow("12.5 s at 30 px/s") << 30.0 << 0 << 12.5 << 2000 << 0 << all13;
        QTest::newRow("12.5 s at 10 px/s")
            << 10.0 << 0 << 12.5 << 2000 << 0 << std::vector<double>{0, 5, 10, 15};
        QTest::newRow("10 s steps below 8 px/s")
            << 7.0 << 0 << 25.0 << 2000 << 0 << std::vector<double>{0, 10, 20, 30};
        // Visible x = 90 + 30 n - 100 within 90 .. 300.
        QTest::newRow("scrolled and cut by the width")
            << 30.0 << 100 << 100.0 << 300 << 0 << std::vector<double>{4, 5, 6, 7, 8, 9, 10};
        QTest::newRow("empty timeline")
            << 30.0 << 0 << 0.0 << 2000 << 0 << std::vector<double>{0, 1};
        // Far along, ticks stay whole seconds and begin at the first one right of the header.
        QTest::newRow("far scrolled, huge project")
            << 200.0 << kMaxTimelineScroll << 1e300 << 600 << 0
            << std::vector<double>{5000000, 5000001, 5000002};
        // Measured labels (7 px a character and a 6 px gap: "13s" needs 27 px) keep the
        // steps above while they fit, and widen the step where they would run together.
        QTest::newRow("labels fit at 30 px/s") << 30.0 << 0 << 12.5 << 2000 << 7 << all13;
        QTest::newRow("labels fit 5 s apart at 10 px/s")
            << 10.0 << 0 << 12.5 << 2000 << 7 << std::vector<double>{0, 5, 10, 15};
        std::vector<double> every2;
        for (int n = 0; n <= 42; n += 2)
            every2.push_back(n);
        // "42s" needs 3 * 7 + 6 = 27 px. A 1 s step gives only 15 px, so the step becomes 2 s, or
        // 30 px.
        QTest::newRow("two-digit labels at 15 px/s") << 15.0 << 0 << 40.0 << 1000 << 7 << every2;
        // Visible x = 90 + 30 n - 29700 within 90 .. 400: n from 990 to 1000; "1000s"
        // needs 41 px.
        QTest::newRow("four-digit labels at 30 px/s")
            << 30.0 << 29700 << 1000.0 << 400 << 7
            << std::vector<double>{990, 992, 994, 996, 998, 1000};
        // "20000s" at 8 px a character needs 54 px: 15 s steps at 5 px/s.
        QTest::newRow("hours of clips zoomed out")
            << 5.0 << 99000 << 20000.0 << 400 << 8
            << std::vector<double>{19800, 19815, 19830, 19845, 19860};
        // The project ends long before the right edge: its own labels decide.
        QTest::newRow("short project in a wide viewport")
            << 30.0 << 0 << 9.0 << 4000 << 7
            << std::vector<double>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    }
    // char_px 0 leaves label_px empty, which selects the step rule based only on zoom.
    void ruler_ticks()
    {
        QFETCH(double, pps);
        QFETCH(int, hscroll);
        QFETCH(double, total);
        QFETCH(int, width);
        QFETCH(int, char_px);
        QFETCH(std::vector<double>, seconds);
        const TimelineView v = view_at(pps, hscroll);
        RulerLabelWidth label_px;
        if (char_px > 0)
            label_px = [char_px](double n) { return char_px * int(ruler_label(n).size()) + 6; };
        std::vector<double> got;
        for (const RulerTick& t : vesk::editor::ruler_ticks(v, total, width, label_px)) {
            // Tick x must come from time_to_x, so ticks line up with clip edges rounded the same
            // way.
            QCOMPARE(t.x, time_to_x(v, t.seconds));
            got.push_back(t.seconds);
        }
        QCOMPARE(got, seconds);
    }

    // Labels are the whole number of seconds followed by "s", with no thousands separators.
    void ruler_labels_are_whole_seconds()
    {
        QCOMPARE(ruler_label(0), QStringLiteral("0s"));
        QCOMPARE(ruler_label(15), QStringLiteral("15s"));
        QCOMPARE(ruler_label(5000002), QStringLiteral("5000002s"));
    }

    // Four peaks over an 8 px box give two columns per peak. Negative and NaN peaks read as 0, and
    // peaks above 1 read as 1.
    void waveform_columns_map_to_peaks()
    {
        const std::vector<float> peaks{0.5f, -1.0f, 2.0f, std::numeric_limits<float>::quiet_NaN()};
        const QRect r(10, 0, 8, 20);
        const float expected[] = {0.5f, 0.5f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f};
        for (int x = 10; x < 18; ++x)
            QCOMPARE(waveform_peak(peaks, r, x), expected[x - 10]);
        // Without peaks every column reads 0.
        QCOMPARE(waveform_peak({}, r, 12), 0.0f);
        QCOMPARE(waveform_peak(peaks, r, 500), 0.0f); // clamped to the last peak (NaN)

        // Only columns inside the viewport, and never the box's last column.
        ColumnRange c = waveform_columns(QRect(10, 0, 8, 20), 800);
        QCOMPARE(c.first, 10);
        // The box spans 10 to 17, and its last column, 17, is left out.
        QCOMPARE(c.last, 16);
        c = waveform_columns(QRect(-100000, 0, 720000, 20), 1600);
        // A box starting far left is cut to the viewport, 0 to 1599.
        QCOMPARE(c.first, 0);
        QCOMPARE(c.last, 1599);
        c = waveform_columns(QRect(1700, 0, 50, 20), 1600);
        // A box right of the viewport gives an empty range, so an inclusive loop from first to
        // last runs zero times.
        QVERIFY(c.last < c.first);
    }

    // The snap distance is 6 px at the given zoom. The candidates are the other clips' starts and
    // ends and the playhead; the dragged clip, index 1, is excluded.
    void snapping_data()
    {
        QTest::addColumn<double>("pps");
        QTest::addColumn<double>("t");
        QTest::addColumn<double>("playhead");
        QTest::addColumn<double>("expected");
        // Clip 0 spans 4 .. 10, clip 1 (the moved one) starts at 20, clip 2 spans 30 .. 31.
        QTest::newRow("6 px from an end snaps") << 30.0 << 10.2 << 100.0 << 10.0;
        QTest::newRow("7 px from an end does not")
            << 30.0 << 10.0 + 7.0 / 30 << 100.0 << 10.0 + 7.0 / 30;
        QTest::newRow("to a start") << 30.0 << 29.9 << 100.0 << 30.0;
        QTest::newRow("the moved clip's own edges do not count") << 30.0 << 20.1 << 100.0 << 20.1;
        // The playhead is 0.05 s away and the end 0.15 s, so the playhead wins.
        QTest::newRow("nearer candidate wins") << 30.0 << 10.15 << 10.1 << 10.1;
        // 6 px at 32 px/s is exactly 0.1875 s on both sides: the playhead comes first.
        QTest::newRow("playhead wins a tie")
            << 32.0 << 10.0 - 0.1875 << 10.0 - 0.375 << 10.0 - 0.375;
        // 10.1875 is 0.1875 s from both the end at 10 and the playhead at 10.375, and the playhead
        // wins again.
        QTest::newRow("tie after the playhead") << 32.0 << 10.0 + 0.1875 << 10.375 << 10.375;
    }
    void snapping()
    {
        QFETCH(double, pps);
        QFETCH(double, t);
        QFETCH(double, playhead);
        QFETCH(double, expected);
        const std::vector<ProjectClip> clips{clip(4, 0, 6), clip(20, 0, 5), clip(30, 1, 2)};
        // The second argument is the index of the clip being moved.
        QCOMPARE(snap_time(clips, 1, t, playhead, pps), expected);
    }

    void trim_points()
    {
        // The in point is the sum of the first two arguments, held between 0 and the third
        // argument minus 0.05: 2 + 20 = 22 becomes 9.95, and 2 - 5 = -3 becomes 0.
        QCOMPARE(trim_in_point(2.0, 1.0, 10.0), 3.0);
        QCOMPARE(trim_in_point(2.0, 20.0, 10.0), 9.95);
        QCOMPARE(trim_in_point(2.0, -5.0, 10.0), 0.0);
        QCOMPARE(trim_in_point(0.0, 0.0, 0.01), 0.0); // upper bound first, then 0
        // -1e300 + 1 is floored to 0.
        QCOMPARE(trim_in_point(-1e300, 1.0, 1e300), 0.0);
        // The first row moves the out point freely, the second is held at a floor of 1.05, and the
        // third shows no ceiling.
        QCOMPARE(trim_out_point(5.0, 2.0, 1.0), 4.0);
        QCOMPARE(trim_out_point(1.0, 2.0, 1.0), 1.05);
        QCOMPARE(trim_out_point(500.0, 2.0, 1.0), 499.0); // no upper bound
    }

    void zoom_steps()
    {
        // Each 120 wheel units multiply the zoom by 1.1, and negative units divide by it.
        QCOMPARE(zoom_factor(120), 1.1);
        QCOMPARE(zoom_factor(240), 1.1 * 1.1);
        QCOMPARE(zoom_factor(-120), 1 / 1.1);
        QCOMPARE(zoom_factor(0), 1.0);
        double eight = 1.0;
        for (int i = 0; i < 8; ++i)
            eight *= zoom_factor(15);
        // Eight steps of 15 units compound to one step of 120. For doubles, QCOMPARE uses a fuzzy
        // comparison, so the rounding in the product passes.
        QCOMPARE(eight, 1.1);
        // Zoom is held between 5 and 200 px/s. NaN returns the second argument, the current zoom,
        // unchanged.
        QCOMPARE(clamp_zoom(2.0, 30.0), 5.0);
        QCOMPARE(clamp_zoom(500.0, 30.0), 200.0);
        QCOMPARE(clamp_zoom(kNaN, 30.0), 30.0);
        QCOMPARE(clamp_zoom(kInf, 30.0), 200.0);
    }

    // Under an hour the text is MM:SS.mmm, and from an hour it is H:MM:SS.mmm. Negative, NaN and
    // minus infinity read as zero. Huge values are capped at 277777777:46:40, which is 1e12 s.
    void timecodes_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("65.25") << 65.25 << "01:05.250";
        QTest::newRow("3723.004") << 3723.004 << "1:02:03.004";
        QTest::newRow("negative") << -3.0 << "00:00.000";
        // Rounding to milliseconds carries into the minutes: 59.9996 becomes 01:00.000.
        QTest::newRow("59.9996") << 59.9996 << "01:00.000";
        QTest::newRow("one hour") << 3600.0 << "1:00:00.000";
        QTest::newRow("NaN") << kNaN << "00:00.000";
        QTest::newRow("1e300") << 1e300 << "277777777:46:40.000";
        QTest::newRow("infinity") << kInf << "277777777:46:40.000";
        QTest::newRow("minus infinity") << -kInf << "00:00.000";
    }
    void timecodes()
    {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(format_timecode(seconds), text);
    }
};

VESK_TEST_MAIN(TestTimelineGeometry)
#include "test_timeline_geometry.moc"
