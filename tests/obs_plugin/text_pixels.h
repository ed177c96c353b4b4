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

// What is wrong with the frame of the box at `box` (a list's): empty when each of its four
// sides is drawn as a line that stands out both from the page just outside it and from
// the box's own fill just inside, along most of its length, clear of rounded corners. A
// box whose fill merely differs from the page has no frame.
inline QString frame_fault(const QImage& shot, const QRect& box, const QString& what)
{
    struct Side
    {
        const char* name;
        QPoint from, step, inward;
        int length;
    };
    constexpr int kCorner = 6;
    const Side sides[] = {
        {"top", box.topLeft() + QPoint(kCorner, 0), {1, 0}, {0, 1}, box.width()},
        {"bottom", box.bottomLeft() + QPoint(kCorner, 0), {1, 0}, {0, -1}, box.width()},
        {"left", box.topLeft() + QPoint(0, kCorner), {0, 1}, {1, 0}, box.height()},
        {"right", box.topRight() + QPoint(0, kCorner), {0, 1}, {-1, 0}, box.height()},
    };
    auto colour = [&shot](QPoint p) { return QColor::fromRgb(shot.pixel(p)); };
    for (const Side& s : sides) {
        const int length = s.length - 2 * kCorner;
        int seen = 0;
        for (int i = 0; i < length; ++i) {
            const QPoint p = s.from + s.step * i;
            const QPoint out = p - s.inward * 3;
            const QPoint in = p + s.inward * 5;
            if (!shot.rect().contains(out) || !shot.rect().contains(in))
                continue;
            // The line is one of the two outermost pixels.
            for (int d = 0; d < 2; ++d) {
                const QColor line = colour(p + s.inward * d);
                if (obs_bridge::contrast_ratio(line, colour(out)) >= 1.4 &&
                    obs_bridge::contrast_ratio(line, colour(in)) >= 1.4) {
                    ++seen;
                    break;
                }
            }
        }
        if (length <= 0 || seen * 10 < length * 8)
            return QStringLiteral("%1: the %2 side shows as a line along %3 of %4 px")
                .arg(what, QLatin1String(s.name))
                .arg(seen)
                .arg(std::max(length, 0));
    }
    return {};
}

} // namespace vesk::test
