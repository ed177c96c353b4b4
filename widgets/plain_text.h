#pragma once
// Showing text that comes from outside (the network, file names, project texts) exactly
// as written. Qt guesses the format of label and message-box text and renders anything
// that looks like HTML: a host's error reply with "<a href=…>" would become a clickable
// link, "<img …>" an image. These helpers fix the format to plain text.

#include <QMessageBox>
#include <QString>

class QWidget;

namespace vesk::editor {

// A modal message box whose text is plain text; returns the button pressed.
QMessageBox::StandardButton show_plain_message(
    QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
    QMessageBox::StandardButtons buttons = QMessageBox::Ok,
    QMessageBox::StandardButton default_button = QMessageBox::NoButton);

} // namespace vesk::editor
