// The editor window's 60 ms player poll against the GUI thread: while the window plays a
// 1080p60 clip, how late a 5 ms timer fires (99th percentile and worst) with the poll
// running and with it stopped, in the same run. Also the time from opening the clip to
// its first drawn frame. Needs a display (run it under xvfb-run on a headless machine).
//
// Usage: bench_window_poll [seconds-per-phase]   (default 10)

#include "media/preview/mpv_player.h"
#include "model/paths.h"
#include "window/clip_editor_window.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <vector>

using vesk::editor::ClipEditorWindow;
using vesk::editor::MpvPlayer;

namespace {

// Renders the test clip with ffmpeg's lavfi sources: a 1920x1080 pattern at 60 fps and a 440 Hz
// sine, both `seconds` long, in x264 with a keyframe every 60 frames and AAC audio. It gives false
// when ffmpeg has not finished within 300 s or exits non-zero.
bool make_clip(const QString& path, int seconds)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-v",
                  "error",
                  "-y",
                  "-f",
                  "lavfi",
                  "-i",
                  QStringLiteral("testsrc2=size=1920x1080:rate=60:duration=%1").arg(seconds),
                  "-f",
                  "lavfi",
                  "-i",
                  QStringLiteral("sine=frequency=440:duration=%1").arg(seconds),
                  "-c:v",
                  "libx264",
                  "-preset",
                  "ultrafast",
                  "-g",
                  "60",
                  "-c:a",
                  "aac",
                  path});
    return ffmpeg.waitForFinished(300000) && ffmpeg.exitCode() == 0;
}

// Each figure is in milliseconds beyond the 5 ms interval; all stay 0 when no gap was recorded.
struct Lateness
{
    double p99 = 0;
    double worst = 0;
    double median = 0;
};

// Runs the event loop for `ms`, with a 5 ms timer measuring how late each tick comes.
Lateness measure(int ms)
{
    std::vector<double> late;
    QElapsedTimer clock;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(5);
    // -1 means no tick has come yet, so the first tick only sets the reference and every gap is
    // measured from tick to tick.
    qint64 last = -1;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (last >= 0)
            late.push_back(std::max(0.0, (now - last) / 1e6 - 5.0));
        last = now;
    });
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    clock.start();
    tick.start();
    loop.exec();
    tick.stop();
    // Sorting turns the figures into index reads. With 2000 gaps the median is element 1000 and
    // p99 is element 1980; the min keeps the index in range for any size.
    std::sort(late.begin(), late.end());
    Lateness r;
    if (!late.empty()) {
        r.median = late[late.size() / 2];
        r.p99 = late[std::min(late.size() - 1, late.size() * 99 / 100)];
        r.worst = late.back();
    }
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // QApplication takes the locale from the environment, so LC_NUMERIC is reset to keep printf's
    // decimal point a dot.
    std::setlocale(LC_NUMERIC, "C");
    // A non-numeric or non-positive argument becomes 1 second per phase.
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
    QTemporaryDir tmp;
    const QString clip = tmp.filePath(QStringLiteral("bench 1080p60.mp4"));
    // There are two measured phases of `seconds` each, plus 4 s to spare so playback does not
    // reach the end: 10 gives a 24 s clip.
    std::printf("making a %d s 1080p60 clip...\n", 2 * seconds + 4);
    if (!make_clip(clip, 2 * seconds + 4)) {
        std::fprintf(stderr, "ffmpeg could not make the clip\n");
        return 1;
    }

    // The clock starts before the window is built, so the open-to-first-frame figure includes
    // construction.
    QElapsedTimer opened;
    opened.start();
    ClipEditorWindow window(vesk::editor::to_path(clip), nullptr);
    window.show();
    auto* player = window.findChild<MpvPlayer*>();
    double first_frame_ms = -1;
    QObject::connect(player, &MpvPlayer::frame_ready, [&] {
        if (first_frame_ms < 0)
            first_frame_ms = opened.nsecsElapsed() / 1e6;
    });
    QElapsedTimer wait;
    wait.start();
    // Waits for both a drawn frame and a known duration, serving events at most 20 ms at a time,
    // for up to 30 s; if that runs out, the first frame prints as -1.
    while ((first_frame_ms < 0 || player->duration() <= 0) && wait.elapsed() < 30000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    std::printf("open to first frame: %.0f ms%s\n", first_frame_ms,
                player->uses_render_api() ? "" : " (no OpenGL: null video output)");

    QTimer* poll = nullptr;
    // The poll is taken to be the window's direct child timer with a 60 ms interval; if several
    // match, the last one found wins.
    for (QTimer* t : window.findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (t->interval() == 60)
            poll = t;
    }
    if (!poll) {
        std::fprintf(stderr, "the window's poll timer was not found\n");
        return 1;
    }
    player->play();
    const Lateness with_poll = measure(seconds * 1000);
    // Both phases run during the same playback; only the stopped poll differs, so the second phase
    // is the baseline.
    poll->stop();
    const Lateness without = measure(seconds * 1000);
    player->pause();
    std::printf("5 ms timer lateness while playing (ms):\n");
    std::printf("  with the 60 ms poll:    median %.3f  p99 %.3f  worst %.3f\n", with_poll.median,
                with_poll.p99, with_poll.worst);
    std::printf("  poll stopped (baseline): median %.3f  p99 %.3f  worst %.3f\n", without.median,
                without.p99, without.worst);
    std::printf("  the poll adds %.3f ms at p99 (goal: at most 5 ms)\n",
                with_poll.p99 - without.p99);
    return 0;
}
