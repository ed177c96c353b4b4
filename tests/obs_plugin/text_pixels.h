#pragma once
// Whether text reads, judged on pixels: the strongest pixel of a rectangle against the
// colour painted most there (the background), and where the text's ink lies. Used on
// the test's own grabs and on screenshots of a real OBS alike.

#include "obs_plugin/dialog_colors.h"

#include <QColor>
#include <QHash>
#include <QImage>
#include <QRect>
#include <QString>

#include <algorithm>

namespace vesk::test {

inline QRgb most_common(const QImage& img)
{
    QHash<QRgb, int> counts;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            ++counts[img.pixel(x, y) | 0xff000000u];
    QRgb best = 0;
    int n = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > n) {
            n = it.value();
            best = it.key();
        }
    }
    return best;
}

struct Ink
{
    QColor background;     // the colour painted most
    double contrast = 1.0; // the strongest pixel against the background
    QRect box;             // where pixels clearly differ from the background
};

inline Ink ink_of(const QImage& img)
{
    Ink ink;
    ink.background = QColor::fromRgb(most_common(img));
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            const double c =
                obs_bridge::contrast_ratio(QColor::fromRgb(img.pixel(x, y)), ink.background);
            ink.contrast = std::max(ink.contrast, c);
            if (c >= 1.5)
                ink.box |= QRect(x, y, 1, 1);
        }
    }
    return ink;
}

// Text must reach 4:1 on pixels (the colours aim at 4.5:1; anti-aliasing softens).
inline constexpr double kReadable = 4.0;

// What is wrong with the text of the tab at `tab` (in `shot`'s coordinates): empty when
// it reads and is whole. The band of the text keeps clear of the tab's border and
// rounded corners; the ink keeps clear of the band's sides, or the text is clipped.
inline QString tab_text_fault(const QImage& shot, const QRect& tab, const QString& what)
{
    const QRect r(tab.left() + 4, tab.top() + tab.height() / 4, tab.width() - 8,
                  tab.height() / 2);
    const Ink ink = ink_of(shot.copy(r));
    const bool reads = ink.contrast >= kReadable;
    const bool whole = ink.box.isValid() && ink.box.left() >= 4 && ink.box.right() < r.width() - 4;
    if (reads && whole)
        return {};
    return QStringLiteral("%1: contrast %2 on %3, ink %4..%5 in %6")
        .arg(what)
        .arg(ink.contrast, 0, 'f', 2)
        .arg(ink.background.name())
        .arg(ink.box.left())
        .arg(ink.box.right())
        .arg(r.width());
}

// What is wrong with the hint label at `hint`: empty when it reads on what is
// painted behind it.
inline QString hint_fault(const QImage& shot, const QRect& hint, const QString& what)
{
    const Ink ink = ink_of(shot.copy(hint));
    if (ink.contrast >= kReadable)
        return {};
    return QStringLiteral("%1: contrast %2 on %3")
        .arg(what)
        .arg(ink.contrast, 0, 'f', 2)
        .arg(ink.background.name());
}

} // namespace vesk::test
