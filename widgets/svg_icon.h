#pragma once
// Recoloured icons from SVG text.

#include <QIcon>
#include <QString>

namespace vesk::editor {

// Renders the SVG text (Latin-1) with every "currentColor" replaced by `colour` (for
// example "#a371f7") onto a transparent size x size pixmap and makes an icon of it.
QIcon svg_icon(const char* svg, int size, const QString& colour);

} // namespace vesk::editor
