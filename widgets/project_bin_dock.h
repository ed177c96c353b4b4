#pragma once
// The project bin: one entry per distinct source of the project's clips, the import of
// new clips, and the probe pipeline that turns a new source's placeholder length into
// its real duration, size, frame rate, waveform peaks and keyframe times.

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
class WaveformExtractor;
}

namespace vesk::editor {

class Project;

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
    // Waveform peaks arrived in the project's clips of a source: a fact about the source,
    // shown by the timeline, not an edit (Project::changed would pause playback).
    void peaks_arrived();

private:
    void refresh_list();
    void kick_probe_pipeline(const std::filesystem::path& source);
    void on_probe_finished(QFutureWatcher<media::FormatInfo>* watcher,
                           const std::filesystem::path& source);
    void on_waveform_ready(const std::filesystem::path& source, const std::vector<float>& peaks,
                           media::WaveformExtractor* extractor);
    void on_keyframes_ready(QFutureWatcher<std::vector<double>>* watcher,
                            const std::filesystem::path& source);

    Project* project = nullptr;
    QListWidget* list = nullptr;
    QPushButton* import_btn = nullptr;
    // The sources the list shows, in its order.
    std::vector<std::filesystem::path> shown_sources;
};

} // namespace vesk::editor
