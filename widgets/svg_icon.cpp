/*
 * Renders SVG text into a square transparent pixmap of the given size, with currentColor replaced
 * by the given colour, and wraps it as an icon.
 */
#include "widgets/svg_icon.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace vesk::editor {

QIcon svg_icon(const char* svg, int size, const QString& colour)
{
    QString text = QString::fromLatin1(svg);
    text.replace(QStringLiteral("currentColor"), colour);
    QSvgRenderer renderer(text.toUtf8());
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    {
        QPainter p(&pixmap);
        renderer.render(&p);
    }
    return QIcon(pixmap);
}

} // namespace vesk::editor
