// The preview player against real libmpv (null video and audio outputs).
#include "media/preview/mpv_player.h"
#include "tests/media/preview_fixtures.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/progress_wait.h"
#include "tests/support/test_env.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>
#include <random>

using namespace vesk::editor;
using namespace vesk::test;
namespace fs = std::filesystem;

namespace {

PlayerOutputs null_outputs()
{
    PlayerOutputs o;
    o.null_video = true;
    o.null_audio = true;
    return o;
}

bool is_red(const QColor& c)
{
    return c.isValid() && c.red() > 200 && c.green() < 50 && c.blue() < 50;
}

} // namespace

class TestMpvPlayer : public QObject
{
    Q_OBJECT

    QTemporaryDir tmp;
    QString red;   // 3 s solid red
    QString ramp;  // 4 s ramp on red
    QString gop30; // 10 s test pattern, a keyframe every second
    QString big_a; // 1080p, for load timing
    QString big_b;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        red = tmp.filePath(QStringLiteral("red.mp4"));
        ramp = tmp.filePath(QStringLiteral("ramp.mp4"));
        gop30 = tmp.filePath(QStringLiteral("gop30.mp4"));
        big_a = tmp.filePath(QStringLiteral("big_a.mp4"));
        big_b = tmp.filePath(QStringLiteral("big_b.mp4"));
        QVERIFY(make_color_clip(red, QStringLiteral("red"), 3.0));
        QVERIFY(make_ramp_clip(ramp, 'r', 4.0));
        QVERIFY(make_test_clip(gop30, 10.0, 320, 240, 30.0, 30, 1));
        QVERIFY(make_test_clip(big_a, 6.0, 1920, 1080, 30.0, 60, 1));
        QVERIFY(make_test_clip(big_b, 6.0, 1920, 1080, 30.0, 60, 1));
    }

    void load_shows_the_first_frame_and_reports_the_duration_once()
    {
        MpvPlayer player(null_outputs());
        QVERIFY(player.has_handle()); // created under a decimal-comma locale
        QVERIFY(!player.uses_render_api());
        QSignalSpy known(&player, &MpvPlayer::duration_known);
        QVERIFY(player.load_file(fs::path(red.toStdString())));
        QVERIFY(known.wait(30000));
        QCOMPARE(known.count(), 1);
        QVERIFY(qAbs(known.at(0).at(0).toDouble() - 3.0) < 0.05);
        QVERIFY(qAbs(player.duration() - 3.0) < 0.05);
        QTRY_VERIFY_WITH_TIMEOUT(is_red(shown_centre(player)), 30000);
        QVERIFY(player.is_paused() == false || player.time_pos() >= 0.0);

        // A second load reports again, once.
        QVERIFY(player.load_file(fs::path(ramp.toStdString())));
        QTRY_COMPARE_WITH_TIMEOUT(known.count(), 2, 30000);
        QVERIFY(qAbs(known.at(1).at(0).toDouble() - 4.0) < 0.05);
        QTest::qWait(300);
        QCOMPARE(known.count(), 2);
    }

    void play_advances_and_pause_holds()
    {
        MpvPlayer player(null_outputs());
        QSignalSpy times(&player, &MpvPlayer::time_changed);
        player.pause();
        QVERIFY(player.is_paused());
        player.load_file(fs::path(gop30.toStdString()));
        QVERIFY(wait_for_position(player, 0.0, 0.001));
        player.play();
        QVERIFY(!player.is_paused()); // answered at once
        VESK_WAIT_FOR_PROGRESS(player.time_pos() > 0.5, position_of(player));
        QVERIFY(times.count() > 5);
        player.pause();
        QVERIFY(player.is_paused());
        QTest::qWait(200);
        const double held = player.time_pos();
        QTest::qWait(400);
        QCOMPARE(player.time_pos(), held);
    }

    void seeks_exact_or_to_a_keyframe()
    {
        MpvPlayer player(null_outputs());
        player.pause();
        player.load_file(fs::path(gop30.toStdString()));
        QVERIFY(wait_for_position(player, 0.0, 0.001));
        QSignalSpy times(&player, &MpvPlayer::time_changed);
        player.seek(6.5, true);
        QVERIFY(wait_for_position(player, 6.5, 0.001));
        QVERIFY(times.count() >= 1);
        QVERIFY(qAbs(times.last().at(0).toDouble() - 6.5) < 0.001);
        // Keyframes every second: a keyframe seek lands on one.
        player.seek(3.4, false);
        QTRY_VERIFY_WITH_TIMEOUT(qAbs(player.time_pos() - 3.4) > 0.05 &&
                                     qAbs(player.time_pos() - std::round(player.time_pos())) <
                                         0.001,
                                 30000);
    }

    void every_step_after_a_seek_is_carried_out()
    {
        // Seeks to random frames of the 30 fps ramp, each followed at once (no wait) by
        // one to three steps forward or back: the player ends on the seek's frame moved
        // by exactly that many frames, both in its position and in the picture.
        MpvPlayer player(null_outputs());
        player.pause();
        QVERIFY(player.load_file(fs::path(ramp.toStdString())));
        // The first seek goes in while the file still opens.
        std::mt19937 rng(23);
        for (int round = 0; round < 24; ++round) {
            const int frame = 5 + static_cast<int>(rng() % 100);
            const int direction = rng() % 2 ? 1 : -1;
            const int steps = 1 + static_cast<int>(rng() % 3);
            player.seek(frame / 30.0, true);
            for (int i = 0; i < steps; ++i)
                player.frame_step(direction);
            const int expected = frame + direction * steps;
            const bool landed = wait_for_position(player, expected / 30.0, 0.002, 20000);
            QVERIFY2(landed, qPrintable(QStringLiteral("round %1: seek to frame %2, %3 step(s) "
                                                       "of %4: at %5 s, not frame %6")
                                            .arg(round)
                                            .arg(frame)
                                            .arg(steps)
                                            .arg(direction)
                                            .arg(player.time_pos())
                                            .arg(expected)));
            QVERIFY(player.is_paused());
            // The picture follows the position; on a busy machine it may take a moment.
            // The ramp reads back within about a unit (0.02 s) of its value.
            QTRY_VERIFY2_WITH_TIMEOUT(
                shown_centre(player).isValid() &&
                    qAbs(ramp_time(shown_centre(player).red()) - expected / 30.0) < 0.03,
                qPrintable(QStringLiteral("round %1: frame %2 shows %3 s")
                               .arg(round)
                               .arg(expected)
                               .arg(ramp_time(shown_centre(player).red()))),
                20000);
            QVERIFY(qAbs(player.time_pos() - expected / 30.0) < 0.002);
        }
    }

    void a_seek_or_step_asked_before_a_load_is_kept()
    {
        // A seek to a random frame of the 30 fps ramp, then zero to two steps, then at
        // once (before any of them has landed) a load that keeps the position: the same
        // file again, or a graph over it, as the preview builder loads after an edit.
        // The load lands where the moves asked for, in the position and in the picture.
        MpvPlayer player(null_outputs());
        player.pause();
        // A seek asked before anything is loaded waits for the first load.
        player.seek(40.0 / 30.0, true);
        QCOMPARE(player.target_pos(), 40.0 / 30.0);
        QVERIFY(player.load_file(fs::path(ramp.toStdString()), player.target_pos()));
        QVERIFY(wait_for_position(player, 40.0 / 30.0, 0.002));
        QTRY_VERIFY_WITH_TIMEOUT(qAbs(ramp_time(shown_centre(player).red()) - 40.0 / 30.0) < 0.03,
                                 20000);
        const QString graph = QStringLiteral("[vid1]null[vo];[aid1]anull[ao]");
        std::mt19937 rng(1723);
        for (int round = 0; round < 16; ++round) {
            const int frame = 5 + static_cast<int>(rng() % 100);
            const int direction = rng() % 2 ? 1 : -1;
            const int steps = static_cast<int>(rng() % 3);
            const bool as_graph = rng() % 2 == 0;
            player.seek(frame / 30.0, true);
            for (int i = 0; i < steps; ++i)
                player.frame_step(direction);
            if (as_graph) {
                player.set_frame_rate(30.0);
                player.load_graph(fs::path(ramp.toStdString()), {}, graph, true, 4.0, 0.0);
            } else {
                player.set_frame_rate(0.0);
                QVERIFY(player.load_file(fs::path(ramp.toStdString()), player.target_pos()));
            }
            const int expected = frame + direction * steps;
            const QString where = QStringLiteral("round %1 (%2): seek to frame %3, %4 step(s) of %5")
                                      .arg(round)
                                      .arg(as_graph ? QStringLiteral("graph") : QStringLiteral("file"))
                                      .arg(frame)
                                      .arg(steps)
                                      .arg(direction);
            QVERIFY2(wait_for_position(player, expected / 30.0, 0.002, 20000),
                     qPrintable(where + QStringLiteral(": at %1 s, not frame %2")
                                            .arg(player.time_pos())
                                            .arg(expected)));
            QTRY_VERIFY2_WITH_TIMEOUT(
                shown_centre(player).isValid() &&
                    qAbs(ramp_time(shown_centre(player).red()) - expected / 30.0) < 0.03,
                qPrintable(where + QStringLiteral(": shows %1 s")
                                       .arg(ramp_time(shown_centre(player).red()))),
                20000);
            QVERIFY(qAbs(player.time_pos() - expected / 30.0) < 0.002);
        }
    }

    void at_the_end_the_position_is_the_last_frame()
    {
        // The ramp's sound runs a little past its last frame (AAC pads it), and libmpv
        // reports the end of that as the position once the last frame is reached. The
        // position there is the last frame's time, as steps reach it, whether played
        // to, sought past or stepped to; a step back from there shows the frame before.
        const double last = 119.0 / 30.0;
        for (const QString& how : {QStringLiteral("play"), QStringLiteral("seek past the end"),
                                   QStringLiteral("steps")}) {
            for (const bool as_graph : {false, true}) {
                const QString where =
                    how + (as_graph ? QStringLiteral(", graph") : QStringLiteral(", file"));
                MpvPlayer player(null_outputs());
                QSignalSpy times(&player, &MpvPlayer::time_changed);
                player.pause();
                if (as_graph) {
                    player.set_frame_rate(30.0);
                    player.load_graph(fs::path(ramp.toStdString()), {},
                                      QStringLiteral("[vid1]null[vo];[aid1]anull[ao]"), false,
                                      4.0, 0.0);
                } else {
                    QVERIFY(player.load_file(fs::path(ramp.toStdString())));
                }
                QVERIFY(wait_for_position(player, 0.0, 0.001));
                if (how == QLatin1String("play")) {
                    player.seek(3.5, true);
                    QVERIFY(wait_for_position(player, 3.5, 0.002));
                    player.play();
                    VESK_WAIT_FOR_PROGRESS(player.at_end(), position_of(player));
                } else if (how == QLatin1String("seek past the end")) {
                    player.seek(4.5, true);
                } else {
                    player.seek(116.0 / 30.0, true);
                    for (int i = 0; i < 5; ++i)
                        player.frame_step(1);
                }
                QVERIFY2(wait_for_position(player, last, 0.002),
                         qPrintable(where + QStringLiteral(": at %1").arg(player.time_pos())));
                QTest::qWait(300);
                QVERIFY2(qAbs(player.time_pos() - last) < 0.002,
                         qPrintable(where + QStringLiteral(": at %1").arg(player.time_pos())));
                QVERIFY(!times.isEmpty());
                QVERIFY2(qAbs(times.last().at(0).toDouble() - last) < 0.002,
                         qPrintable(where + QStringLiteral(": reported %1")
                                                .arg(times.last().at(0).toDouble())));
                QTRY_VERIFY_WITH_TIMEOUT(
                    qAbs(ramp_time(shown_centre(player).red()) - last) < 0.03, 20000);

                player.frame_step(-1);
                QVERIFY2(wait_for_position(player, 118.0 / 30.0, 0.002),
                         qPrintable(where + QStringLiteral(", a step back: at %1")
                                                .arg(player.time_pos())));
                QTRY_VERIFY_WITH_TIMEOUT(
                    qAbs(ramp_time(shown_centre(player).red()) - 118.0 / 30.0) < 0.03, 20000);
            }
        }
    }

    void speed_is_clamped()
    {
        // Beyond 4x the player plays at 4x; at 0 or below it still moves, at a tenth. The
        // speed is the one libmpv reports it plays at: how fast a busy machine decodes
        // tells nothing about the setting.
        MpvPlayer player(null_outputs());
        player.pause();
        player.load_file(fs::path(gop30.toStdString()));
        QVERIFY(wait_for_position(player, 0.0, 0.001));
        const struct
        {
            double asked;
            double plays;
        } cases[] = {{8.0, 4.0}, {0.0, 0.1}, {2.5, 2.5}, {-1.0, 0.1}, {4.0, 4.0}, {0.05, 0.1}};
        for (const auto& c : cases) {
            player.set_speed(c.asked);
            QTRY_COMPARE_WITH_TIMEOUT(player.speed(), c.plays, 30000);
        }
        // At the slowest speed playback still moves.
        player.play();
        const double from = player.time_pos();
        VESK_WAIT_FOR_PROGRESS(player.time_pos() > from + 0.05, position_of(player));
    }

    void readers_never_wait_during_a_graph_load()
    {
        MpvPlayer player(null_outputs());
        const QString graph =
            QStringLiteral("[vid1][vid2]concat=n=2:v=1:a=0[vo];[aid1][aid2]concat=n=2:v=0:a=1[ao]");
        player.load_graph(fs::path(big_a.toStdString()), {big_b}, graph, false, 12.0, 0.0);
        QElapsedTimer clock;
        clock.start();
        double longest = 0.0;
        bool known = false;
        bool sought = false;
        while (clock.elapsed() < 30000) {
            QElapsedTimer call;
            call.start();
            player.time_pos();
            player.is_paused();
            known = player.duration() > 0.0;
            longest = qMax(longest, call.nsecsElapsed() / 1e6);
            if (known && clock.elapsed() > 1500)
                break;
            if (!sought && clock.elapsed() > 500) {
                sought = true;
                call.restart();
                player.seek(4.0, true);
                longest = qMax(longest, call.nsecsElapsed() / 1e6);
            }
            QTest::qWait(2);
        }
        QVERIFY(known);
        QCOMPARE(player.duration(), 12.0);
        // A reader or call that waited for libmpv's load would hold the GUI thread for
        // as long as the load; a call itself takes microseconds. The limit is for the
        // stalls a busy machine gives any thread; the figures of the calls are
        // bench_preview's.
        QVERIFY2(longest < 1000.0, qPrintable(QString::number(longest)));
        QVERIFY2(player.longest_call_ms() < 1000.0,
                 qPrintable(QString::number(player.longest_call_ms())));
    }

    void destroyed_while_busy_emits_nothing_afterwards()
    {
        const QString graph =
            QStringLiteral("[vid1][vid2]concat=n=2:v=1:a=0[vo];[aid1][aid2]concat=n=2:v=0:a=1[ao]");
        for (int delay_ms : {0, 50, -1}) {
            int emitted_after = 0;
            bool gone = false;
            auto player = std::make_unique<MpvPlayer>(null_outputs());
            auto count = [&] {
                if (gone)
                    ++emitted_after;
            };
            connect(player.get(), &MpvPlayer::time_changed, this, count);
            connect(player.get(), &MpvPlayer::duration_known, this, count);
            player->load_graph(fs::path(big_a.toStdString()), {big_b}, graph, false, 12.0, 0.0);
            if (delay_ms >= 0) {
                QTest::qWait(delay_ms);
            } else {
                // During a seek in the graph.
                QTRY_VERIFY_WITH_TIMEOUT(player->duration() > 0.0, 30000);
                player->seek(5.0, true);
                QTest::qWait(20);
            }
            player.reset();
            gone = true;
            QTest::qWait(300);
            QCOMPARE(emitted_after, 0);
        }
    }
};

VESK_TEST_MAIN(TestMpvPlayer)
#include "test_mpv_player.moc"
