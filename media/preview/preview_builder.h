#pragma once
// Keeps the live preview in step with the project. Every change restarts a 250 ms
// wait (a single clip opened while nothing is shown goes into the player as soon as its
// stream probe answers, see show_first_file); when it runs out the project becomes the same filter
// graph the render uses and goes into the player, either whole (several inputs, layers, fades,
// text, Ken Burns) or, when one plain clip is shown, as that clip's file with its own
// filter chains.
// A generation counter drops results that a newer change has overtaken.
//
// Each source's stream counts and display rotation are probed once with ffprobe on
// the builder's own threads (libmpv names the tracks of a graph by them, and the
// player shows frames as stored, so the builder's filters turn a rotated source
// upright as the render's ffmpeg does); the result is applied on the GUI thread from a
// queued call.

#include "media/preview/mpv_player.h"
#include "media/preview/preview_graph.h"
#include "media/preview/source_streams.h"
#include "model/project.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace vesk::editor {

class PreviewBuilder : public QObject
{
    Q_OBJECT
public:
    // Nothing is built until the project's first change. The player may be null.
    PreviewBuilder(Project* project, MpvPlayer* player, QObject* parent = nullptr);
    // Stops a probe still running and waits for it to end.
    ~PreviewBuilder() override;

    // The file the last load into the player used as its primary file; empty when
    // nothing is loaded.
    const std::filesystem::path& last_primary() const { return primary_loaded; }
    // Counts project changes.
    int generation() const { return generation_count.load(); }
    // The single-shot wait after the last change (250 ms).
    QTimer& debounce() { return debounce_timer; }

Q_SIGNALS:
    // A result being applied: the graph text (ffmpeg's input labels), the further
    // input files and the primary file.
    void rebuilt(QString lavfi_complex, QStringList external_files, std::filesystem::path primary);
    // The sources ffprobe could not read for the preview being applied (it failed, ran
    // past its time limit or is missing): that preview goes without what the probe
    // tells (a source's display rotation, its stream counts), so it is not the render's
    // picture. Emitted with every such preview, and once empty when every source is
    // read again.
    void sources_unread(QStringList sources);

public Q_SLOTS:
    void mark_dirty();

private Q_SLOTS:
    void on_debounce_timeout();

private:
    using StreamMap = std::map<std::filesystem::path, media::StreamCounts>;
    // A task for the probe pool that probes `sources` through the cache and, for a
    // generation of 0 or more, applies the preview with the result.
    std::function<void()> probe_task(std::set<std::filesystem::path> sources, int generation);
    void apply_preview(int generation, const StreamMap& streams,
                       const std::vector<std::filesystem::path>& unread);
    void report_unread(const std::vector<std::filesystem::path>& unread);
    // With nothing shown yet, a project of one clip that plays as its plain file goes
    // into the player as soon as its stream probe has answered, without the wait; the
    // build after the wait keeps it when it agrees (setting only the filters), else
    // replaces it. True when the file went in on what its own header tells, before any
    // probe of it.
    bool show_first_file();
    // The player shows a load's first frame.
    void on_load_shown();
    // The probes set going by a change have answered.
    void on_first_probe();
    // Windows of the project's graph, loaded at the position kept; `primary`: the graph's
    // first input, which the next build compares with what is shown.
    void apply_graph(const std::filesystem::path& primary, const StreamMap& streams);
    // `upright`: the filters that turn the file's picture upright (upright_filter);
    // `picture`: the file's picture as probed, for the chains' colour decisions.
    void apply_single(const std::filesystem::path& primary, const QString& upright,
                      const SourcePicture* picture);
    void show_nothing();
    // The clip whose source the single-file preview shows for `source`: the first video
    // clip with it; -1 when there is none.
    int single_clip_of(const std::filesystem::path& source) const;
    // True when the project's one media clip may play as its plain source file.
    bool single_clip_fits(const std::filesystem::path& primary, const StreamMap& streams) const;

    // Shared with the probe tasks, which may outlive the builder's wish for them.
    struct Relay;

    QPointer<Project> project;
    QPointer<MpvPlayer> player;
    QTimer debounce_timer;
    std::atomic<int> generation_count{0};
    std::filesystem::path primary_loaded;
    bool graph_shown = false;
    // The probes of a change wait for the first picture of the file it opened.
    bool probes_after_picture = false;
    QStringList unread_reported;
    std::shared_ptr<media::StreamCountCache> stream_cache;
    std::shared_ptr<Relay> relay;
    QThreadPool probe_pool;
};

} // namespace vesk::editor
