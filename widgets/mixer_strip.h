#pragma once
// One channel strip of the audio mixer: the track it stands for and its controls. The
// widgets belong to the strip's own widget; the strip only refers to them.

#include <string>

class QCheckBox;

namespace vesk::editor {

class NoWheelSlider;
class NoWheelSpinBox;

struct MixerStrip
{
    int track_idx = -1;
    std::string name; // the track's name when the strip was built
    NoWheelSlider* slider = nullptr;
    NoWheelSpinBox* spin = nullptr;
    QCheckBox* mute = nullptr;
};

} // namespace vesk::editor
