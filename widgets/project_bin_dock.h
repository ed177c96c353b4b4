#pragma once
// The project bin: one entry per distinct source of the project's clips, the import of
// new clips, the probe pipeline that turns a new source's placeholder length into its
// real duration, size, frame rate and keyframe times, and the waveform peaks of every
// clip's source, however the clip came in.

#include "media/tools/source_probe.h"
#include "model/paths.h"

#include <QDockWidget>
#include <QString>

#include <filesystem>
#include <vector>

class QListWidget;
class QListWidgetItem;
class QPushButton;
template <typename T> class QFutureWatcher;

namespace vesk::media {
struct KeyframeScan;
} // namespace vesk::media

namespace vesk::editor {

class Project;
class SourceWaveforms;

class ProjectBinDock : public QDockWidget
{
    Q_OBJECT
public:
    explicit ProjectBinDock(QWidget* parent = nullptr);

    // Connects the project's `changed` to the list; the next change fills it.
    void set_project(Project* project);

    // Adds the file at `path` as a new clip ("Import Clip") at the start of the first
    // track and starts probing it. False, adding nothing, without a project or when no
    // file exists there.
    bool import_file(const std::filesystem::path& path);

public Q_SLOTS:
    void import_via_dialog();
    void probe_source(std::filesystem::path source);

Q_SIGNALS:
    void clip_double_clicked(std::filesystem::path source);
    void probe_failed(std::filesystem::path source, QString reason);
    // `still` true: a probe of the source ran out of time (ffprobe starved by a busy
    // machine, which says nothing about the file) and the source is being read again with
    // more time; false: that slow read is over.
    void still_reading(std::filesystem::path source, bool still);
    // Waveform peaks arrived in the project's clips of a source: a fact about the source,
    // shown by the timeline, not an edit (Project::changed would pause playback).
    void peaks_arrived();

private:
    void refresh_list();
    // `timeouts`: the probes of the source that ran out of time in a row so far, which
    // makes the next one's limit longer.
    void kick_probe_pipeline(const std::filesystem::path& source, int timeouts = 0);
    void on_probe_finished(QFutureWatcher<media::FormatProbe>* watcher,
                           const std::filesystem::path& source, int timeouts);
    void start_keyframe_scan(const std::filesystem::path& source, int timeouts);
    // Gives every clip the waveform of its source, asking for those not known yet.
    void fill_waveforms();
    void schedule_waveform_fill();
    void on_keyframes_ready(QFutureWatcher<media::KeyframeScan>* watcher,
                            const std::filesystem::path& source, int timeouts);

    Project* project = nullptr;
    QListWidget* list = nullptr;
    QPushButton* import_btn = nullptr;
    SourceWaveforms* waveforms = nullptr;
    bool waveform_fill_pending = false;
    // The sources the list shows, in its order, and how often they changed; the version
    // the last waveform fill saw.
    std::vector<std::filesystem::path> shown_sources;
    std::size_t sources_version = 0;
    std::size_t filled_sources_version = 0;
    // Each clip's source at the last change, in clip order (see update_source_texts).
    std::vector<std::filesystem::path::string_type> clip_sources;
};

} // namespace vesk::editor
