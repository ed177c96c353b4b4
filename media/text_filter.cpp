/*
 * Yields an empty filter for any clip, which the project graph skips.
 */
#include "media/text_filter.h"

namespace vesk::editor {

QString drawtext_filter(const ProjectClip&)
{
    return QString();
}

} // namespace vesk::editor
