/*
 * Builds a modal message box whose text format is forced to plain text, so markup is shown
 * literally, runs it and returns the button chosen.
 */
#include "widgets/plain_text.h"

namespace vesk::editor {

QMessageBox::StandardButton show_plain_message(QWidget* parent, QMessageBox::Icon icon,
                                               const QString& title, const QString& text,
                                               QMessageBox::StandardButtons buttons,
                                               QMessageBox::StandardButton default_button)
{
    QMessageBox box(icon, title, text, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    // NoButton leaves the box's own default choice.
    if (default_button != QMessageBox::NoButton)
        box.setDefaultButton(default_button);
    return QMessageBox::StandardButton(box.exec());
}

} // namespace vesk::editor
