#include "obs_plugin/dialog_colors.h"

#include <algorithm>
#include <cmath>

namespace vesk::obs_bridge {

namespace {

// Text wants 4.5:1; borders only need to be seen.
constexpr double kTextRatio = 4.5;
constexpr double kBorderRatio = 1.6;

double channel(double c)
{
    c /= 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& c)
{
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

QColor mix(const QColor& a, const QColor& b, double t)
{
    auto m = [t](int x, int y) { return static_cast<int>(std::lround(x + (y - x) * t)); };
    return QColor(m(a.red(), b.red()), m(a.green(), b.green()), m(a.blue(), b.blue()));
}

double worst_ratio(const QColor& c, std::initializer_list<QColor> backgrounds)
{
    double worst = 21.0;
    for (const QColor& bg : backgrounds)
        worst = std::min(worst, contrast_ratio(c, bg));
    return worst;
}

// Of the palette's text colours, the one that reads best on `bg`, made readable.
QColor text_on(const QPalette& p, const QColor& bg, std::initializer_list<QPalette::ColorRole> roles)
{
    QColor best = p.color(*roles.begin());
    for (QPalette::ColorRole r : roles) {
        if (contrast_ratio(p.color(r), bg) > contrast_ratio(best, bg))
            best = p.color(r);
    }
    return readable_color(best, {bg}, kTextRatio);
}

QString css(const QColor& c)
{
    return c.name(QColor::HexRgb);
}

} // namespace

double contrast_ratio(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readable_color(const QColor& wanted, std::initializer_list<QColor> backgrounds,
                      double min_ratio)
{
    if (worst_ratio(wanted, backgrounds) >= min_ratio)
        return wanted;
    const QColor black(0, 0, 0);
    const QColor white(255, 255, 255);
    const QColor toward =
        worst_ratio(black, backgrounds) >= worst_ratio(white, backgrounds) ? black : white;
    for (int step = 1; step <= 20; ++step) {
        const QColor c = mix(wanted, toward, step / 20.0);
        if (worst_ratio(c, backgrounds) >= min_ratio)
            return c;
    }
    return toward;
}

QString settings_tab_style(const QPalette& p)
{
    const QColor pane = p.color(QPalette::Base);
    const QColor tab_bg = p.color(QPalette::Window);
    const QColor tab_fg = text_on(p, tab_bg, {QPalette::Text, QPalette::WindowText, QPalette::ButtonText});
    const QColor hover_bg = mix(tab_bg, tab_fg, 0.12);
    const QColor hover_fg = readable_color(tab_fg, {hover_bg}, kTextRatio);
    const QColor sel_bg = p.color(QPalette::Highlight);
    const QColor sel_fg =
        text_on(p, sel_bg, {QPalette::HighlightedText, QPalette::Text, QPalette::WindowText});
    // A border between the tab's colour and its text's, so it shows even where the
    // palette's frame colours equal the window colour.
    const QColor border = readable_color(mix(tab_bg, tab_fg, 0.3), {tab_bg, pane}, kBorderRatio);
    return QStringLiteral(
               "QTabWidget::pane { border: 1px solid %1; border-radius: 4px;"
               " background: %2; top: -1px; }"
               // The weight on the bar itself, so each tab is sized for the bold text.
               "QTabBar { font-weight: 600; }"
               "QTabBar::tab { background: %3; color: %4;"
               " border: 1px solid %1; border-bottom: none; border-top-left-radius: 4px;"
               " border-top-right-radius: 4px; padding: 6px 16px; margin-right: 2px; }"
               "QTabBar::tab:hover { background: %5; color: %6; }"
               "QTabBar::tab:selected { background: %7; color: %8; border-color: %7; }")
        .arg(css(border), css(pane), css(tab_bg), css(tab_fg), css(hover_bg), css(hover_fg),
             css(sel_bg), css(sel_fg));
}

QString settings_hint_style(const QPalette& p)
{
    // The page shows the window colour standalone and the base or dark colour under
    // OBS's themes (their group boxes); the hint must read on each.
    const QColor text = p.color(QPalette::Text);
    const QColor soft = mix(text, p.color(QPalette::Base), 0.3);
    const QColor c = readable_color(soft,
                                    {p.color(QPalette::Window), p.color(QPalette::Base),
                                     p.color(QPalette::Dark)},
                                    kTextRatio);
    return QStringLiteral("QLabel { color: %1; font-style: italic; }").arg(css(c));
}

QString settings_warning_style(const QPalette& p)
{
    const QColor c = readable_color(QColor(0xf5, 0x9e, 0x0b),
                                    {p.color(QPalette::Window), p.color(QPalette::Base),
                                     p.color(QPalette::Dark)},
                                    kTextRatio);
    return QStringLiteral("QLabel { color: %1; font-style: italic; }").arg(css(c));
}

QString settings_list_style(const QPalette& p)
{
    // The list lies on the page's base colour or, standalone, on the window colour.
    const QColor base = p.color(QPalette::Base);
    const QColor border = readable_color(mix(base, p.color(QPalette::Text), 0.3),
                                         {base, p.color(QPalette::Window)}, kBorderRatio);
    return QStringLiteral("QListWidget { border: 1px solid %1; border-radius: 4px; }")
        .arg(css(border));
}

} // namespace vesk::obs_bridge
