// The editor window with a project the size of a montage or a long highlight reel: a
// project of many clips on many tracks, made from a few small sources, is opened and
// recovered from its newer autosave, then edited as a person does (select, move, trim,
// group moves, undo and redo, the mixer, a new track, an autosave). For each step: the
// longest the GUI thread went without serving a 5 ms timer (wall time, and the CPU time
// the GUI thread spent in that gap, which leaves out waits for a core on a busy
// machine), the GUI thread's CPU time for the whole step, and the peaks of the process's
// resident memory, threads and child processes (sampled by a thread of its own, so a
// frozen GUI thread is measured too).
//
// Baseline: the same timer's longest stall while the window sits idle with an empty
// project. Needs a display (run it under xvfb-run on a headless machine).
//
// Usage: bench_window_scale [clips=3000] [tracks=300] [--no-preview]
//   --no-preview  the preview builder does not follow the project, leaving the window's
//                 own share (timeline, bin, inspector, mixer, autosave, recovery)

#include "model/paths.h"
#include "model/project.h"
#include "media/preview/preview_builder.h"
#include "widgets/audio_mixer_dock.h"
#include "widgets/no_wheel_widgets.h"
#include "widgets/timeline_widget.h"
#include "window/clip_editor_window.h"
#include "window/project_files.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace vesk::editor;

namespace {

// ---- what the process holds ------------------------------------------------------------

struct ProcessFigures
{
    double rss_mb = 0;
    int threads = 0;
    int children = 0;
};

ProcessFigures read_process()
{
    ProcessFigures f;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            f.rss_mb = std::atof(line.c_str() + 6) / 1024.0;
        else if (line.rfind("Threads:", 0) == 0)
            f.threads = std::atoi(line.c_str() + 8);
    }
    // Each thread's children are listed in its own task folder.
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* e = readdir(tasks)) {
            if (e->d_name[0] < '0' || e->d_name[0] > '9')
                continue;
            std::ifstream list(std::string("/proc/self/task/") + e->d_name + "/children");
            int pid = 0;
            while (list >> pid)
                ++f.children;
        }
        closedir(tasks);
    }
    return f;
}

// Samples the process every 20 ms on its own thread and keeps the peaks since reset().
class PeakSampler
{
public:
    PeakSampler()
        : worker([this] {
              while (!stop) {
                  const ProcessFigures f = read_process();
                  rss_x10 = std::max<long>(rss_x10, static_cast<long>(f.rss_mb * 10));
                  threads = std::max(threads.load(), f.threads);
                  children = std::max(children.load(), f.children);
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          })
    {}
    ~PeakSampler()
    {
        stop = true;
        worker.join();
    }
    void reset()
    {
        const ProcessFigures f = read_process();
        rss_x10 = static_cast<long>(f.rss_mb * 10);
        threads = f.threads;
        children = f.children;
    }
    ProcessFigures peaks() const
    {
        return {rss_x10 / 10.0, threads.load(), children.load()};
    }

private:
    std::atomic<bool> stop{false};
    std::atomic<long> rss_x10{0};
    std::atomic<int> threads{0};
    std::atomic<int> children{0};
    std::thread worker;
};

double thread_cpu_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// The longest gap between two ticks of a 5 ms timer, beyond the 5 ms, and the most CPU
// time the GUI thread spent between two ticks: on a busy machine a gap may also be time
// the thread waited for a core, which the CPU time leaves out.
class StallWatch
{
public:
    StallWatch()
    {
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(5);
        QObject::connect(&tick, &QTimer::timeout, [this] {
            const qint64 now = clock.nsecsElapsed();
            const double cpu = thread_cpu_ms();
            worst = std::max(worst, (now - last) / 1e6 - 5.0);
            worst_cpu = std::max(worst_cpu, cpu - last_cpu);
            last = now;
            last_cpu = cpu;
        });
        clock.start();
        tick.start();
        reset();
    }
    void reset()
    {
        worst = 0;
        worst_cpu = 0;
        last = clock.nsecsElapsed();
        last_cpu = thread_cpu_ms();
        start_cpu = last_cpu;
    }
    double worst_ms() const
    {
        // A stall still running counts too.
        return std::max(worst, (clock.nsecsElapsed() - last) / 1e6 - 5.0);
    }
    double worst_cpu_ms() const { return std::max(worst_cpu, thread_cpu_ms() - last_cpu); }
    double total_cpu_ms() const { return thread_cpu_ms() - start_cpu; }

private:
    QTimer tick;
    QElapsedTimer clock;
    qint64 last = 0;
    double last_cpu = 0;
    double start_cpu = 0;
    double worst = 0;
    double worst_cpu = 0;
};

void run_events(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// ---- the project ---------------------------------------------------------------------

bool make_source(const QString& path, const QString& size, int rate, double audio_delay)
{
    QStringList args{"-v", "error", "-y", "-f", "lavfi", "-i",
                     QStringLiteral("testsrc2=size=%1:rate=%2:duration=6").arg(size).arg(rate),
                     "-f", "lavfi", "-i", "sine=frequency=330:duration=6"};
    if (audio_delay > 0)
        args << "-af" << QStringLiteral("adelay=%1:all=1").arg(int(audio_delay * 1000));
    args << "-c:v" << "libx264" << "-preset" << "ultrafast" << "-g" << "30" << "-c:a" << "aac"
         << "-shortest" << path;
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), args);
    return ffmpeg.waitForFinished(120000) && ffmpeg.exitCode() == 0;
}

// A long reel: each clip starts half a second after the one before, on the video tracks
// in turn (a tenth of the tracks are audio tracks), so a few overlap at any time; every
// 25th is a text clip; trims and lengths come from a seeded generator.
void fill_project(Project& project, const std::vector<std::filesystem::path>& sources, int clips,
                  int tracks)
{
    std::mt19937 random(20261212);
    std::uniform_real_distribution<double> in_point(0.0, 2.5);
    std::uniform_real_distribution<double> length(0.8, 3.0);
    const int audio_tracks = std::max(1, tracks / 10);
    const int video_tracks = std::max(1, tracks - audio_tracks);
    project.tracks.clear();
    for (int t = 0; t < video_tracks; ++t) {
        Track track;
        track.name = "V" + std::to_string(t + 1);
        project.tracks.push_back(track);
    }
    for (int t = 0; t < audio_tracks; ++t) {
        Track track;
        track.kind = TrackKindAudio;
        track.name = "A" + std::to_string(t + 1);
        track.volume_pct = 60 + t % 80;
        project.tracks.push_back(track);
    }
    for (int i = 0; i < clips; ++i) {
        ProjectClip c;
        const int track = i % video_tracks;
        c.track_idx = track;
        c.timeline_start = i * 0.5;
        if (i % 25 == 24) {
            c.kind = ClipKindText;
            c.t_out = 2.0;
            c.label = "Text: round " + std::to_string(i / 25);
            c.text_overlay.text = "Round " + std::to_string(i / 25);
        } else {
            const auto& source = sources[static_cast<size_t>(i) % sources.size()];
            c.source = source;
            c.t_in = in_point(random);
            c.t_out = c.t_in + length(random);
            c.label = "Kill " + std::to_string(i) + " " + source.stem().string();
            c.link_group = i + 1;
            c.transform.scale_x = c.transform.scale_y = 1.0 - (i % 4) * 0.1;
        }
        project.clips.push_back(std::move(c));
    }
    project.last_link_group = clips;
}

// ---- driving the window ----------------------------------------------------------------

// Answers the next modal box by clicking the button with `text`.
void answer_next_box(const QString& text)
{
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, text] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        timer->stop();
        timer->deleteLater();
        for (QAbstractButton* b : box->buttons()) {
            if (b->text().remove(QLatin1Char('&')) == text) {
                b->click();
                return;
            }
        }
    });
    timer->start();
}

QAction* find_action(QMainWindow& w, const QString& text)
{
    std::function<QAction*(const QList<QAction*>&)> walk = [&](const QList<QAction*>& list) {
        for (QAction* a : list) {
            if (QString(a->text()).remove(QLatin1Char('&')) == text)
                return a;
            if (a->menu())
                if (QAction* found = walk(a->menu()->actions()))
                    return found;
        }
        return static_cast<QAction*>(nullptr);
    };
    return walk(w.menuBar()->actions());
}

struct Row
{
    std::string step;
    double stall_ms;
    double busy_ms;
    double cpu_ms;
    ProcessFigures peaks;
};

class Session
{
public:
    Session(ClipEditorWindow& window, PeakSampler& sampler)
        : window(window), sampler(sampler), project(window.findChild<Project*>()),
          timeline(window.findChild<TimelineWidget*>())
    {}

    // Runs `step`, then lets the window settle for `settle_ms`, and records the longest
    // stall and the peaks of both.
    void measure(const std::string& name, const std::function<void()>& step, int settle_ms = 1500)
    {
        sampler.reset();
        watch.reset();
        step();
        run_events(settle_ms);
        const Row row{name, watch.worst_ms(), watch.worst_cpu_ms(), watch.total_cpu_ms(),
                      sampler.peaks()};
        rows.push_back(row);
        std::printf("%-36s %8.1f %8.1f %8.1f %9.1f %7d %8d\n", name.c_str(), row.stall_ms,
                    row.busy_ms, row.cpu_ms, row.peaks.rss_mb, row.peaks.threads,
                    row.peaks.children);
        std::fflush(stdout);
    }

    // The centre of clip `i` in the timeline's viewport, scrolled into view.
    QPoint show_clip(int i, bool left_edge = false, bool right_edge = false)
    {
        const ProjectClip& c = project->clips[static_cast<size_t>(i)];
        QRect r = timeline->clip_rect(c);
        timeline->verticalScrollBar()->setValue(timeline->verticalScrollBar()->value() + r.top() -
                                                60);
        timeline->horizontalScrollBar()->setValue(
            std::max(0, timeline->horizontalScrollBar()->value() + r.left() - 200));
        QApplication::processEvents();
        r = timeline->clip_rect(c);
        if (left_edge)
            return QPoint(r.left() + 1, r.center().y());
        if (right_edge)
            return QPoint(r.right() - 1, r.center().y());
        return r.center();
    }

    void drag(QPoint from, int steps, int dx, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QWidget* vp = timeline->viewport();
        QTest::mousePress(vp, Qt::LeftButton, mods, from);
        for (int s = 1; s <= steps; ++s) {
            QMouseEvent move(QEvent::MouseMove, QPointF(from + QPoint(dx * s, 0)),
                             QPointF(vp->mapToGlobal(from + QPoint(dx * s, 0))), Qt::NoButton,
                             Qt::LeftButton, mods);
            QApplication::sendEvent(vp, &move);
            QApplication::processEvents();
        }
        QTest::mouseRelease(vp, Qt::LeftButton, mods, from + QPoint(dx * steps, 0));
    }

    ClipEditorWindow& window;
    PeakSampler& sampler;
    Project* project;
    TimelineWidget* timeline;
    StallWatch watch;
    std::vector<Row> rows;
};

} // namespace

int main(int argc, char** argv)
{
    int clips = 3000;
    int tracks = 300;
    bool preview = true;
    std::vector<int> numbers;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-preview") == 0)
            preview = false;
        else
            numbers.push_back(std::max(1, std::atoi(argv[i])));
    }
    if (numbers.size() > 0)
        clips = numbers[0];
    if (numbers.size() > 1)
        tracks = std::max(2, numbers[1]);

    // Settings, layout and autosaves go to a throw-away folder, not the user's.
    QTemporaryDir tmp;
    qputenv("LOCALAPPDATA", QDir(tmp.path()).filePath(QStringLiteral("appdata")).toUtf8());
    PeakSampler sampler;
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");

    std::printf("making 4 small sources...\n");
    const struct
    {
        const char* name;
        const char* size;
        int rate;
        double audio_delay;
    } shapes[] = {{"cs2 clutch.mp4", "320x240", 30, 0.0},
                  {"valorant ace.mp4", "426x240", 25, 0.4},
                  {"phone clip.mp4", "180x320", 30, 0.0},
                  {"apex 60.mp4", "322x182", 60, 0.1}};
    std::vector<std::filesystem::path> sources;
    for (const auto& s : shapes) {
        const QString path = tmp.filePath(QString::fromUtf8(s.name));
        if (!make_source(path, QString::fromUtf8(s.size), s.rate, s.audio_delay)) {
            std::fprintf(stderr, "ffmpeg could not make %s\n", s.name);
            return 1;
        }
        sources.push_back(to_path(path));
    }

    // The project file and a newer autosave with one more clip moved.
    const std::filesystem::path file = to_path(tmp.filePath(QStringLiteral("reel.veskproj")));
    {
        Project p;
        fill_project(p, sources, clips, tracks);
        if (!p.save(file))
            return 1;
        p.clips[0].timeline_start += 1.0;
        if (!p.save(autosave_path_for(file)))
            return 1;
        std::filesystem::last_write_time(autosave_path_for(file),
                                         std::filesystem::last_write_time(file) +
                                             std::chrono::seconds(10));
    }
    std::printf("project: %d clips on %d tracks (%d audio), %s\n", clips, tracks,
                std::max(1, tracks / 10), preview ? "with the preview" : "preview not following");

    ClipEditorWindow window({}, nullptr);
    window.show();
    if (!preview) {
        if (auto* builder = window.findChild<PreviewBuilder*>())
            QObject::disconnect(window.findChild<Project*>(), nullptr, builder, nullptr);
    }
    run_events(1500);
    Session s(window, sampler);

    std::printf("%-36s %8s %8s %8s %9s %7s %8s\n", "step", "stall ms", "busy ms", "GUI cpu",
                "peak RSS", "threads", "children");
    std::printf("%-36s %8s %8s %8s %9s %7s %8s\n", "", "(wall)", "(cpu)", "ms", "MB", "peak",
                "peak");
    s.measure("idle, empty project (baseline)", [] {}, 2000);
    s.measure(
        "open + recover autosave (Yes)",
        [&] {
            answer_next_box(QStringLiteral("Yes"));
            window.open_project_file(file);
        },
        8000);
    if (s.project->clip_count() != clips) {
        std::fprintf(stderr, "the project did not open (%d clips)\n", s.project->clip_count());
        return 1;
    }
    const int mid = clips / 2;
    s.measure("select 10 clips (inspector)", [&] {
        for (int k = 0; k < 10; ++k)
            QTest::mouseClick(s.timeline->viewport(), Qt::LeftButton, Qt::NoModifier,
                              s.show_clip(mid + k * 7));
    });
    s.measure("move a clip (30 steps)", [&] { s.drag(s.show_clip(mid), 30, 3); });
    s.measure("trim a clip's out point (30 steps)",
              [&] { s.drag(s.show_clip(mid + 1, false, true), 30, -1); });
    // The clips a person ctrl-clicked, then one more ctrl-dragged: the group moves with it.
    auto group_move = [&](int first, int count) {
        s.timeline->selection.clear();
        for (int k = 1; k < count; ++k)
            s.timeline->selection.insert(first + k);
        s.drag(s.show_clip(first), 10, 4, Qt::ControlModifier);
    };
    s.measure("group move of 20 clips (10 steps)", [&] { group_move(mid + 2, 20); });
    // A second group from the first half of the project, clear of the clips moved so far.
    const int big = std::max(2, std::min(300, mid / 2 - 10));
    s.measure("group move of " + std::to_string(big) + " clips (10 steps)",
              [&] { group_move(mid / 2, big); });
    QAction* undo = find_action(window, QStringLiteral("Undo"));
    QAction* redo = find_action(window, QStringLiteral("Redo"));
    s.measure("undo 3, redo 3", [&] {
        for (int k = 0; k < 3; ++k)
            undo->trigger();
        for (int k = 0; k < 3; ++k)
            redo->trigger();
    });
    s.measure("split at the playhead", [&] {
        QTest::mouseClick(s.timeline->viewport(), Qt::LeftButton, Qt::NoModifier,
                          s.show_clip(mid + 30));
        s.project->split_clip(mid + 30, 0.4);
    });
    s.measure("show the mixer, change a volume", [&] {
        find_action(window, QStringLiteral("Audio Mixer"))->setChecked(true);
        QApplication::processEvents();
        auto* mixer = window.findChild<AudioMixerDock*>();
        if (mixer && !mixer->strip_list().empty()) {
            QSlider* slider = mixer->strip_list().front().slider;
            slider->setSliderDown(true);
            slider->setValue(slider->value() - 10);
            slider->setSliderDown(false);
        }
    });
    s.measure("add an audio track", [&] {
        answer_next_box(QStringLiteral("Audio"));
        find_action(window, QStringLiteral("Add Track..."))->trigger();
    });
    s.measure("autosave", [&] { window.on_autosave_tick(); });
    s.measure("delete 20 selected clips", [&] {
        s.timeline->selection.clear();
        for (int k = 0; k < 20; ++k)
            s.timeline->selection.insert(mid + 40 + k);
        find_action(window, QStringLiteral("Delete Selected Clip"))->trigger();
    });

    const Row& base = s.rows.front();
    const Row* worst = &base;
    const Row* busiest = &base;
    for (const Row& row : s.rows) {
        if (row.stall_ms > worst->stall_ms)
            worst = &row;
        if (row.busy_ms > busiest->busy_ms)
            busiest = &row;
    }
    std::printf("longest stall: %.1f ms (%s), %.1fx the idle baseline of %.1f ms; goal <= 1000 ms\n",
                worst->stall_ms, worst->step.c_str(), worst->stall_ms / std::max(1.0, base.stall_ms),
                base.stall_ms);
    std::printf("longest busy stretch: %.1f ms of GUI-thread CPU (%s), baseline %.1f ms\n",
                busiest->busy_ms, busiest->step.c_str(), base.busy_ms);
    return 0;
}
