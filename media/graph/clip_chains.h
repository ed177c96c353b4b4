#pragma once
// One media clip's own video and audio filter chains, for the preview of a single
// clip: the player plays the clip's source file and applies these two plain chains.
// Built from the same clip filters as the project graph, with the audio tracks' gain,
// mute and solo folded into the audio chain. Pure text work.

#include "media/graph/source_picture.h"
#include "model/project.h"

#include <QString>

namespace vesk::editor {

struct ClipChains
{
    QString video; // the clip's video filters joined with ","; empty when there are none
    QString audio; // the clip's audio filters joined with ","; empty when there are none
};

// Both chains are empty for an index outside the clip list and for a text clip. A video
// chain that is not empty makes the same colour decisions as the project graph: it
// brings the frames (upright, as they enter it) to BT.709 with square pixels, reading
// the source as players do (`picture`, as the caller probed it; without one, by what
// the frames say), works in RGB between BT.709 conversions, and tags its output
// BT.709, so the player shows the colours the render writes. An empty chain leaves the
// player to read the file as it reads any.
ClipChains build_clip_chains(const Project& project, int clip_index,
                             const SourcePicture* picture = nullptr);

} // namespace vesk::editor
