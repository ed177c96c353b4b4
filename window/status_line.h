#pragma once
// The editor window's status line: one text at a time, in the colour of its kind. Only
// errors are red; results are green; everything else (progress, information, notes such
// as the autosave's) is drawn in the style's ordinary text colour.
//
// The outcome of an export, render, upload or login is held: it stays until something the
// user does replaces it, and a background note (the autosave) never takes its place. A
// text may carry a link; a click on the line then copies the link to the clipboard.
//
// The text is plain text, whatever it holds (host messages, file names), and is cut with
// an ellipsis where the window is too narrow, so a long text never widens the window;
// the tooltip shows it whole.

#include <QLabel>
#include <QString>

namespace vesk::editor {

enum class StatusKind { Neutral, Outcome, Error };

class StatusLine : public QLabel
{
    Q_OBJECT
public:
    explicit StatusLine(QWidget* parent = nullptr);

    void show_text(const QString& text, StatusKind kind, const QString& link = QString());
    // The same for an outcome that stays until the next text that is not a note.
    void show_held(const QString& text, StatusKind kind, const QString& link = QString());
    // Shows a neutral background note unless a held outcome is shown; whether it was.
    bool show_note(const QString& text);

    StatusKind kind() const { return kind_; }
    bool held() const { return held_; }
    const QString& link() const { return link_; }

    QSize minimumSizeHint() const override;

Q_SIGNALS:
    // A click copied the shown link to the clipboard.
    void link_copied(const QString& link);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void apply_colour();
    void update_tooltip();

    StatusKind kind_ = StatusKind::Neutral;
    bool held_ = false;
    QString link_;
};

} // namespace vesk::editor
