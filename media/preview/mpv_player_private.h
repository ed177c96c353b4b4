#pragma once
// What the parts of MpvPlayer share: the private record, the reply tags of libmpv's
// asynchronous calls and small helpers. Only the player's own files include this.

#include "media/preview/mpv_player.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QTimer>

#include <mpv/client.h>
#include <mpv/render.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

namespace vesk::editor::mpv_detail {

// What an asynchronous request's reply stands for (low byte of its user data; the
// rest holds the load or seek number).
enum ReplyKind : uint64_t {
    ReplyIgnored = 0,
    ReplyPause = 1,
    ReplyLoad = 2,
    ReplyDuration = 3,
    ReplyTimePos = 4,
    ReplySeek = 5,
};

inline uint64_t load_reply(uint64_t load_number, ReplyKind kind)
{
    return (load_number << 8) | kind;
}

// Owned UTF-8 texts for one libmpv command written as a node map.
class NodeMap
{
public:
    void add(const char* key, const QByteArray& value)
    {
        keys.push_back(key);
        values.push_back(value);
    }
    void add_map(const char* key, NodeMap* map)
    {
        keys.push_back(key);
        values.push_back(QByteArray());
        submaps.resize(keys.size(), nullptr);
        submaps.back() = map;
    }
    mpv_node* node()
    {
        submaps.resize(keys.size(), nullptr);
        nodes.resize(keys.size());
        key_ptrs.resize(keys.size());
        for (std::size_t i = 0; i < keys.size(); ++i) {
            key_ptrs[i] = const_cast<char*>(keys[i]);
            if (submaps[i]) {
                nodes[i] = *submaps[i]->node();
            } else {
                nodes[i].format = MPV_FORMAT_STRING;
                nodes[i].u.string = values[i].data();
            }
        }
        list.num = static_cast<int>(keys.size());
        list.values = nodes.data();
        list.keys = key_ptrs.data();
        root.format = MPV_FORMAT_NODE_MAP;
        root.u.list = &list;
        return &root;
    }

private:
    std::vector<const char*> keys;
    std::vector<QByteArray> values;
    std::vector<NodeMap*> submaps;
    std::vector<mpv_node> nodes;
    std::vector<char*> key_ptrs;
    mpv_node_list list{};
    mpv_node root{};
};

// A libmpv filter list entry holding `chain` as one lavfi graph.
QByteArray lavfi_filter_entry(const QString& chain);
// The path as absolute UTF-8 text.
QByteArray absolute_utf8(const std::filesystem::path& path);
QByteArray absolute_utf8(const QString& path);

// Sets "external-files" to `files` (UTF-8 texts) as a list, asynchronously: a name
// may hold a comma.
void set_external_files(mpv_handle* handle, std::vector<QByteArray> files);
// Sets "lavfi-complex" to `graph`.
void set_graph(mpv_handle* handle, const QString& graph);
// Sets whether the decoders drop frames before a seek target ("hr-seek-framedrop"). A
// window's inputs run on their own segment's time, not the graph's, and a frame dropped
// there may be one the graph needs: off for windows.
void set_framedrop(mpv_handle* handle, bool drop);
// Sends the commands that load `window` so that it starts at timeline time `at`, the
// load's reply tagged `reply`; false when libmpv refused the load.
bool send_window(mpv_handle* handle, const GraphWindow& window, double at, uint64_t reply);

// Measures one call into libmpv on the GUI thread.
class CallTimer
{
public:
    explicit CallTimer(double& longest) : longest(longest) { timer.start(); }
    ~CallTimer() { longest = std::max(longest, timer.nsecsElapsed() / 1e6); }

private:
    double& longest;
    QElapsedTimer timer;
};

// A seek or frame step waiting for the one before it to land.
struct PendingMove
{
    bool step = false;
    double seconds = 0.0; // seek target
    bool exact = true;
    int direction = 0; // step direction
};

// What the player waits for before it sends the next seek or step: libmpv drops a frame
// step sent while a seek is under way (and a seek cancels a step), so moves go one at a
// time, each after the one before has shown its frame.
enum class Moving {
    None,
    Loading,  // a file or graph opens: until its first frame after the load
    Seeking,  // a seek: its reply, then libmpv's seek, then the restart of playback
    Stepping, // a plain frame step: until the position moves on or the end is reached
};

enum class SeekPhase { Sent, Replied, Started };

// A second libmpv core that loads the window playback goes on in next, paused at its
// first frame, while the window before it plays; at the edge it takes the shown core's
// place, so playback goes on without waiting for that window's inputs to open and
// decode from their keyframes.
struct NextWindow
{
    enum class State { Idle, Loading, Ready, Failed };
    State state = State::Idle;
    double at = -1.0; // the timeline time it shows first
    double from = 0.0;
    double to = -1.0;
    uint64_t number = 0;    // its load's number
    bool replied = false;   // libmpv has answered the load
    bool opened = false;    // its file is loaded; the first frame follows
    bool take_over = false; // playback reached the edge before it was ready
    bool timed = false;     // takes over once the shown window's last frame has had its time
};

} // namespace vesk::editor::mpv_detail

namespace vesk::editor {

struct MpvPlayer::Private
{
    mpv_handle* handle = nullptr;
    // Drawn by the surfaces; another thread may read it (software video), and the
    // contexts of both cores stay alive until the surface frees them.
    std::atomic<mpv_render_context*> render{nullptr};
    // The core holding the next window (see NextWindow), with its own render context;
    // made when playback first nears a window that has one after it (ensure_standby),
    // with the shown core's outputs.
    mpv_handle* standby = nullptr;
    mpv_render_context* standby_render = nullptr;
    const char* standby_vo = nullptr; // "null" or "libmpv"; null: no second core
    bool null_audio = false;
    // The OpenGL loader the surface gave, for the second core's context, which is made
    // at a draw, when the surface's GL context is current.
    MpvPlayer::GetProcAddress gl_proc = nullptr;
    void* gl_proc_ctx = nullptr;
    // What the caller last asked, for a core made later.
    double volume = 100.0;
    bool muted = false;
    mpv_detail::NextWindow next;
    uint64_t next_loads = 0;
    // Whether the caller last asked to play (true) or pause: the next window takes
    // over in that state, whatever libmpv's pause at the shown window's end says.
    bool play_wanted = false;
    bool render_api = false;
    bool software = false;

    // Last values seen.
    double time_pos = -1.0;
    double file_duration = -1.0;
    bool paused = true;
    double speed = 1.0;

    // What is loaded. `graph_set`: "lavfi-complex" and "external-files" hold a graph's
    // values, which a plain file must clear (a stop leaves them set).
    bool graph = false;
    bool graph_set = false;
    double graph_length = -1.0;
    double earliest_in = 0.0;

    // Windows of a long graph: where they come from (empty for a whole graph or a
    // file) and the one loaded. libmpv's times count from the window's start.
    GraphWindowSource windows;
    double window_from = 0.0;
    double window_to = -1.0;

    // The latest load: its number, whether libmpv has answered its command and whether
    // its file has been opened since.
    uint64_t load_number = 0;
    bool has_media = false; // a file or graph is loaded or loading (not stopped, not failed)
    bool load_replied = true;
    bool loading = false;
    double pending_start = -1.0;
    bool duration_emitted = true;

    int pending_pause_writes = 0;

    std::atomic<bool> drain_posted{false};
    std::atomic<bool> frame_posted{false};

    double longest_call_ms = 0.0;

    // Transport: what is under way, what waits behind it, and where the frame steps
    // count from.
    mpv_detail::Moving moving = mpv_detail::Moving::None;
    mpv_detail::SeekPhase seek_phase = mpv_detail::SeekPhase::Sent;
    uint64_t seek_number = 0;
    bool load_opened = false;
    double step_from = -1.0;
    std::deque<mpv_detail::PendingMove> pending_moves;
    // The time of the frame the last seek or step asked for; -1 when unknown (after
    // playing). Steps move from here by one frame, so a step right after a seek counts
    // from the seek's frame even before libmpv reports it.
    double step_base = -1.0;
    // False after a seek to a keyframe, which shows another frame than the one asked for.
    bool base_shown = true;
    double frame_rate = 0.0;    // given by the caller; 0: the file's own
    double container_fps = 0.0; // the file's own, as libmpv reports it
    bool at_end = false;        // playback has reached the end and holds its last frame
    // Ends a wait that libmpv never answers (a seek it dropped), so moves cannot stall.
    QTimer* move_guard = nullptr;
};

} // namespace vesk::editor
