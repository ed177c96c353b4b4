#pragma once
// The audio mixer: one strip per audio track with gain (0..200 %) and mute. Edits are
// undoable track replacements; the strips follow the project, rebuilt only when the
// audio tracks' indices or names change and otherwise updated in place.

#include "widgets/mixer_strip.h"

#include <QDockWidget>

#include <vector>

class QHBoxLayout;

namespace vesk::editor {

class Project;

class AudioMixerDock : public QDockWidget
{
    Q_OBJECT
public:
    explicit AudioMixerDock(QWidget* parent = nullptr);

    void set_project(Project* project);

    // The strips as built, in track order.
    const std::vector<MixerStrip>& strip_list() const { return strips; }

private:
    void refresh();
    bool strips_match() const;
    void update_strip_values();
    void rebuild_strips();
    // True while the strip of this slider is one of `strips`, for this track.
    bool strip_is_current(int track_index, const NoWheelSlider* slider) const;
    void commit_volume(int track_index, NoWheelSlider* slider);
    void commit_mute(int track_index, bool on);

    Project* project = nullptr;
    QWidget* host = nullptr;
    QHBoxLayout* host_layout = nullptr;
    std::vector<MixerStrip> strips;
};

} // namespace vesk::editor
