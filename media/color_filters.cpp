/*
 * Gives the colour filter functions bodies that return an empty text for every input, so no colour
 * filter joins a chain.
 */
#include "media/color_filters.h"

namespace vesk::editor {

QString eq_filter(const ClipEffects&, const QString&)
{
    return QString();
}
QString color_filter_chain(const ClipEffects&, const QString&)
{
    return QString();
}
QString lut3d_filter(const ClipEffects&)
{
    return QString();
}

} // namespace vesk::editor
