#pragma once
// The editor's preview: one libmpv player. It loads a file or a whole filter graph,
// plays, pauses, seeks, steps frames, changes speed, volume and mute and sets per-clip
// filters.
//
// The GUI thread never waits on libmpv's core: position, duration and pause state are
// observed and answered from the last values seen, writes whose outcome nobody reads
// are sent asynchronously, and libmpv's events are drained on the GUI thread from a
// queued call posted by its wakeup callback.
//
// On Linux the picture is drawn through libmpv's render API by a widget of the window
// (widgets/mpv_video_surface.h), which drives the render-context hooks below. A player
// asked for software video, or on a screen without OpenGL or whose OpenGL is a software
// rasterizer (media/preview/opengl_renderer.h), renders into memory instead
// (widgets/mpv_software_surface.h) and never touches OpenGL. Without a screen (the
// offscreen platform) the player decodes into a null video output, so playback,
// positions and filters still work without a picture.

#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <memory>

namespace vesk::editor {

namespace mpv_detail {
struct PendingMove;
enum class Moving;
} // namespace mpv_detail

// Where the player sends picture and sound. The editor uses the defaults; tests and
// benchmarks that must not touch a sound device ask for the null outputs.
struct PlayerOutputs
{
    bool null_video = false; // decode without drawing, even where OpenGL is available
    bool null_audio = false; // decode audio without playing it
    // Render the picture into memory on the CPU instead of through OpenGL. For hosts
    // that draw with their own OpenGL on the GUI thread (OBS), where a second context
    // on that thread would fight theirs.
    bool software_video = false;
    // Draw through OpenGL even on a software rasterizer (media/preview/opengl_renderer.h),
    // where the player otherwise draws in software. For tests of the OpenGL surface.
    bool opengl_on_software_rasterizer = false;
};

// One window of a long timeline's graph (media/preview/preview_window.h), ready for
// the player.
struct GraphWindow
{
    QStringList inputs; // libmpv URLs in input order; the first is the primary file
    QString graph;      // the graph, its input labels named after these inputs' tracks
    double from = 0.0;  // timeline time of the graph's time 0
    double to = 0.0;    // timeline time at which the next window takes over
};
// The window that shows timeline time `at`; one without inputs when there is none.
// `playing`: the window playback goes on in, which may hold more inputs than one a seek
// loads (libmpv decodes a first frame of every input before it shows any).
using GraphWindowSource = std::function<GraphWindow(double at, bool playing)>;

class MpvPlayer : public QObject
{
    Q_OBJECT
public:
    // Looks up an OpenGL function for libmpv's renderer (ctx is the value given along).
    using GetProcAddress = void* (*)(void* ctx, const char* name);

    explicit MpvPlayer(QObject* parent = nullptr);
    explicit MpvPlayer(const PlayerOutputs& outputs, QObject* parent = nullptr);
    ~MpvPlayer() override;

    // True when libmpv created a player; without one every operation does nothing.
    bool has_handle() const;
    // True when the player draws through the render API ("libmpv" video output); false
    // with the null video output (no screen, or no GUI application at all).
    bool uses_render_api() const;
    // True when that render API draws into memory (software video) rather than OpenGL.
    bool draws_in_software() const;

    // Windows: makes libmpv draw into the native window `wid`. Elsewhere the picture
    // goes through a render context; the result says whether one is connected.
    bool attach_window(qint64 wid);
    // Stops playback (and on Windows releases the native window).
    void detach_window();

    // Loads one file. Clears a graph loaded before (its "lavfi-complex" and further
    // files) and plays from `start` seconds when it is 0 or more. True when libmpv
    // took the command; a file that cannot be opened shows no picture.
    bool load_file(const std::filesystem::path& path, double start = -1.0);
    // Loads a filter graph over the primary file and the further files. In the graph,
    // [vid1]/[aid1] are the first video/audio track of all files together, numbered in
    // file order. The player pauses; with `restore_position` it returns to
    // `target_pos()`. `timeline_length` (when > 0) is what `duration` reports for the
    // graph; `earliest_in` is the earliest source time any input of the graph reads
    // from, which exact seeks in the graph restart every input at (0 is always right).
    void load_graph(const std::filesystem::path& primary, const QStringList& further_files,
                    const QString& graph, bool restore_position, double timeline_length = -1.0,
                    double earliest_in = 0.0);
    // The same, starting at `start` seconds of the graph's time when it is 0 or more.
    void load_graph_at(const std::filesystem::path& primary, const QStringList& further_files,
                       const QString& graph, double start, double timeline_length = -1.0,
                       double earliest_in = 0.0);
    // Plays a timeline through windows of its graph, `source` giving the window that
    // shows a time: only the inputs of one window are open at once. Loads the window
    // at `start` (its start when below 0), paused. Every seek and frame step loads the
    // window at its target, whose inputs open at their own positions, so that nothing
    // before the target is decoded past the inputs' keyframes or composed; playback
    // that reaches a window's end goes on in the next window. Positions and `duration`
    // (`timeline_length`) are timeline times.
    void load_windows(GraphWindowSource source, double start, double timeline_length);
    // Unloads what plays; the picture goes black.
    void stop();

    void play();
    void pause();
    // The last pause state seen (a pause or play asked for counts at once); true
    // without a handle.
    bool is_paused() const;
    // True when playback has reached the end and holds the last frame (paused).
    bool at_end() const;
    // Absolute seek to `seconds` (3 decimals). Exact, or to a keyframe. While a graph
    // is loaded every seek is exact. An exact seek shows the frame that holds `seconds`
    // on the frame grid (see set_frame_rate), as the render does: it goes to that
    // frame's start (6 decimals). A seek asked for while a file loads or a frame step
    // runs is sent once that has landed.
    void seek(double seconds, bool exact);
    // One frame back when direction < 0, else one forward, ending paused. Every step is
    // carried out, in order, after the seeks and steps asked for before it have shown
    // their frames.
    void frame_step(int direction);
    // The frame rate frame steps move by and exact seeks snap to: the graph's output
    // rate, or the file's own when 0 (as libmpv reports it; without one, libmpv's own
    // steps, and seeks go where they are asked).
    void set_frame_rate(double fps);
    void set_speed(double speed); // clamped to 0.1..4.0
    // The playback speed libmpv last reported (1 until it reports one).
    double speed() const;
    void set_volume(int percent); // clamped to 0..200
    void set_muted(bool muted);
    // Filter chains for a single file; an empty text removes the chain.
    void set_video_filter(const QString& chain);
    void set_audio_filter(const QString& chain);

    // The last position seen in seconds; -1 when unknown. While a load that restores a
    // position is under way, that position. Never past the last frame's time, as frame
    // steps reach it (at the end libmpv reports the end of the longest stream).
    double time_pos() const;
    // Where the preview is headed: the time the last seek or step asked for, whether
    // it has landed or not (a seek to a keyframe only until it lands), unless playback
    // has run since; else `time_pos()`. A load that keeps the position (a rebuilt
    // graph, the same file again) starts here, so that no seek asked before it is
    // lost; the steps still waiting then follow the load.
    double target_pos() const;
    // True while a load, seek or frame step is under way or waits behind another: the
    // frame asked for may not be shown yet.
    bool moving() const;
    // The length in seconds: the timeline's for a graph, else the file's; -1 when
    // unknown.
    double duration() const;
    // True while a graph (not a plain file) is loaded.
    bool graph_loaded() const;

    // The frame being shown, as libmpv's video output holds it (a null image when
    // there is none). Waits for libmpv; for tests and diagnostics, not for every frame.
    QImage current_frame() const;

    // Render-context hooks, on the GUI thread with the caller's GL context current.
    // Creates the context drawing through `get_proc_address`; false when it cannot.
    bool create_render_context(GetProcAddress get_proc_address, void* ctx);
    bool has_render_context() const;
    // Draws the current frame into the framebuffer object `fbo` of `width` x `height`
    // pixels, upright.
    void render(int fbo, int width, int height);
    // Frees the render context (before the GL context goes away).
    void free_render_context();

    // Software video: creates the memory render context; false when it cannot.
    bool create_software_render_context();
    // Draws the current frame, letterboxed, into `pixels` (`width` x `height`, 32-bit
    // 0xffRRGGBB as QImage::Format_RGB32 holds it, `stride` bytes a line). Safe on a
    // thread of its own, one call at a time, while the render context lives.
    void render_software(void* pixels, int width, int height, qsizetype stride);

    // Time spent in the longest call into libmpv on this thread since the last reset,
    // in milliseconds (for the benchmark).
    double longest_call_ms() const;
    void reset_longest_call();

Q_SIGNALS:
    // Once per load, when its length is known.
    void duration_known(double seconds);
    // Whenever the position changes: while playing and after a seek.
    void time_changed(double seconds);
    // A load's first frame is there.
    void load_shown();
    // libmpv has a new frame to draw: the surface should repaint.
    void frame_ready();
    // The player is about to be destroyed; a surface holding its render context frees
    // it now, with its GL context current.
    void terminating();

private:
    static void on_mpv_wakeup(void* ctx);
    static void on_mpv_render_update(void* ctx);
    // Creates the render context from libmpv's parameter list (mpv_render_param*) and
    // asks it to report new frames.
    bool connect_render_context(void* params);
    // The second core, made when windows are first loaded, and its render context,
    // drawing as the shown core's does (an OpenGL one only while the surface's GL
    // context is current).
    void ensure_standby();
    void connect_standby_render();
    void drain_events();
    void handle_event(const void* event);

    // Transport (mpv_player_transport.cpp): one seek or step at a time.
    // The frame rate of the frames shown: the given one, else the file's own; 0 unknown.
    double grid_rate() const;
    double step_length() const;
    void send_move(const mpv_detail::PendingMove& move);
    void send_seek(double seconds, bool exact, int decimals);
    void begin_move(mpv_detail::Moving moving);
    void move_landed();
    void drop_moves();
    // Windows (mpv_player_windows.cpp): loads the window showing `at` (for playback
    // to go on in when `playing`), keeping the pause state and the moves waiting; false
    // when there is no such window.
    bool send_window_load(double at, bool playing = false);
    // Playback has reached the shown window's end at `position`: the next one follows.
    // True when playback has moved on (or waits for the next window's first frame).
    bool window_reached(double position);
    // While a window plays, the second core loads the next one, paused at its first
    // frame; at the edge it takes over (`take_next_window`). Dropped by every other
    // load, seek and stop.
    void prepare_next_window();
    bool take_next_window();
    void drop_next_window();
    void handle_standby_event(const void* event);
    void loading_started(bool sent, double start);
    // The time of the last frame, where a frame length and the length are known; -1
    // otherwise.
    double last_frame_time() const;
    // `value` as the position to show: no later than the last frame.
    double shown_position(double value) const;

    struct Private;
    std::unique_ptr<Private> d;
};

// True for a GUI application on a platform with a screen (not offscreen or minimal).
bool preview_screen_available();
// True when the preview can draw through OpenGL here: a screen on which an OpenGL
// context can be made, and whose OpenGL is not a software rasterizer unless
// `software_rasterizer_too`.
bool preview_opengl_available(bool software_rasterizer_too = false);

} // namespace vesk::editor
