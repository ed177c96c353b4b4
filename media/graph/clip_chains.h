#pragma once
// One media clip's own video and audio filter chains, for the preview of a single
// clip: the player plays the clip's source file and applies these two plain chains.
// Built from the same clip filters as the project graph, with the audio tracks' gain,
// mute and solo folded into the audio chain. Pure text work.

#include "model/project.h"

#include <QString>

namespace vesk::editor {

struct ClipChains
{
    QString video; // the clip's video filters joined with ","; empty when there are none
    QString audio; // the clip's audio filters joined with ","; empty when there are none
};

// Both chains are empty for an index outside the clip list and for a text clip.
ClipChains build_clip_chains(const Project& project, int clip_index);

} // namespace vesk::editor
