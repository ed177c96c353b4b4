#include "widgets/text_fit.h"

#include <QFontMetrics>
#include <QLineEdit>

namespace vesk::editor {

int line_edit_width_for(QLineEdit* edit, const QString& text)
{
    edit->ensurePolished();
    const QFontMetrics fm = edit->fontMetrics();
    // The line edit's own width hint is 17 "x" plus its frame, margins and padding.
    const int chrome = edit->sizeHint().width() - 17 * fm.horizontalAdvance(QLatin1Char('x'));
    // One pixel more for the text cursor drawn after the last character.
    return fm.horizontalAdvance(text) + chrome + 1;
}

} // namespace vesk::editor
