/*
 * Each geometry and opacity filter function ignores its arguments and returns an empty text, so
 * none of these filters enters a chain.
 */
#include "media/geometry_filters.h"

namespace vesk::editor {

QString ken_burns_filter(const ClipEffects&, double, double, int, int)
{
    return QString();
}
QString transform_filter(const ClipTransform&)
{
    return QString();
}
QString position_filter(const ClipTransform&, int, int, bool, const QString&)
{
    return QString();
}
QString opacity_filter(const ClipEffects&, double, const QString&)
{
    return QString();
}

} // namespace vesk::editor
