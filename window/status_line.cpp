/*
 * A QLabel that paints its own single line of plain text, elided to its width and coloured by its
 * kind, and that may carry a link copied on click. show_text sets the kind, link, cursor, colour
 * and tooltip together; show_held does the same and then marks the text held; show_note goes
 * through show_text only while nothing is held. The colour is worked out again on each text and on
 * a parent or style change, and the tooltip on each text and each resize.
 */
#include "window/status_line.h"

#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>

namespace vesk::editor {

namespace {

// The colours of an empty line, of outcomes and of errors; neutral text takes its colour from the
// palette instead.
const QColor kEmpty(0x7d, 0x85, 0x90);
const QColor kOutcome(0x3f, 0xb9, 0x50);
const QColor kError(0xf8, 0x51, 0x49);

} // namespace

StatusLine::StatusLine(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    apply_colour();
}

void StatusLine::show_text(const QString& text, StatusKind kind, const QString& link)
{
    kind_ = kind;
    // Every direct text clears `held_`, so it replaces a held outcome; only show_note respects the
    // hold.
    held_ = false;
    // A link without text is dropped, as there is nothing to click.
    link_ = text.isEmpty() ? QString() : link;
    setText(text);
    if (link_.isEmpty())
        unsetCursor();
    else
        setCursor(Qt::PointingHandCursor);
    apply_colour();
    update_tooltip();
}

void StatusLine::show_held(const QString& text, StatusKind kind, const QString& link)
{
    show_text(text, kind, link);
    // Held only when there is text: an empty held call clears the line and leaves it free for
    // notes.
    held_ = !text.isEmpty();
}

bool StatusLine::show_note(const QString& text)
{
    // A held outcome wins; false tells the caller the note was not shown.
    if (held_)
        return false;
    show_text(text, StatusKind::Neutral);
    return true;
}

QSize StatusLine::minimumSizeHint() const
{
    // A width of 0 lets the layout shrink the line, so a long text never widens the window; the
    // height stays the label's own.
    return QSize(0, QLabel::minimumSizeHint().height());
}

void StatusLine::apply_colour()
{
    // A neutral text takes the text colour of the palette around it, so it reads on light
    // and dark styles alike (and under the host's theme inside OBS).
    QPalette pal = palette();
    const QColor neutral = parentWidget() ? parentWidget()->palette().color(QPalette::WindowText)
                                          : QGuiApplication::palette().color(QPalette::WindowText);
    // An empty text takes kEmpty whatever its kind.
    const QColor colour = text().isEmpty()               ? kEmpty
                          : kind_ == StatusKind::Outcome ? kOutcome
                          : kind_ == StatusKind::Error   ? kError
                                                         : neutral;
    // Set for every colour group, so the colour holds in an inactive window too; paintEvent reads
    // this WindowText.
    pal.setBrush(QPalette::All, QPalette::WindowText, QBrush(colour));
    setPalette(pal);
}

void StatusLine::update_tooltip()
{
    QString tip;
    // The whole text goes in the tooltip only when it does not fit the contents width, where
    // paintEvent cuts it.
    if (fontMetrics().horizontalAdvance(text()) > contentsRect().width())
        tip = text();
    if (!link_.isEmpty())
        tip += (tip.isEmpty() ? QString() : QStringLiteral("\n")) +
               QStringLiteral("Click to copy the link");
    // A tooltip is rendered as rich text when it looks like it: escaped, the host's
    // words and file names are shown as written.
    setToolTip(tip.isEmpty() ? QString()
                             : QStringLiteral("<p style='white-space:pre'>%1</p>")
                                   .arg(tip.toHtmlEscaped()));
}

void StatusLine::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // The margin is applied on the left and right only. elidedText cuts the text to the area's
    // width with an ellipsis, and TextSingleLine keeps line breaks in the text from starting new
    // lines.
    const QRect area = contentsRect().adjusted(margin(), 0, -margin(), 0);
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(area, int(alignment()) | Qt::TextSingleLine,
               fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
}

void StatusLine::mouseReleaseEvent(QMouseEvent* event)
{
    // A left release inside the widget, with a link set, copies it; any other release goes to
    // QLabel.
    if (event->button() == Qt::LeftButton && !link_.isEmpty() && rect().contains(event->pos())) {
        QGuiApplication::clipboard()->setText(link_);
        Q_EMIT link_copied(link_);
        event->accept();
        return;
    }
    QLabel::mouseReleaseEvent(event);
}

void StatusLine::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    // A new width can make the text fit or stop fitting, so whether the tooltip holds the text is
    // decided again.
    update_tooltip();
}

void StatusLine::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    // A new style or theme: the neutral colour follows it.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::StyleChange)
        apply_colour();
}

} // namespace vesk::editor
