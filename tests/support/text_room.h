#pragma once
// The room a line edit leaves for its text, as its style lays it out: the whole width
// less the frame, the text margins and the 2 px a line edit keeps on each side.

#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>

namespace vesk::test {

inline int line_edit_text_room(const QLineEdit* edit)
{
    QStyleOptionFrame frame;
    frame.initFrom(edit);
    frame.rect = edit->rect();
    frame.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, edit);
    const QRect area = edit->style()
                           ->subElementRect(QStyle::SE_LineEditContents, &frame, edit)
                           .marginsRemoved(edit->textMargins());
    return area.width() - 2 * 2;
}

} // namespace vesk::test
