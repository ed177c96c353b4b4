#pragma once
// Widths that show a text whole.

#include <QString>

class QLineEdit;

namespace vesk::editor {

// The width a line edit needs to show `text` whole in its current font and style, frame
// and margins included. Polishes the line edit first, so a style sheet's padding counts.
int line_edit_width_for(QLineEdit* edit, const QString& text);

} // namespace vesk::editor
