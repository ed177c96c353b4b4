#pragma once
// Colours for the settings dialog's tabs and hints, worked out from the palette in
// use, so that they stay readable under every OBS theme (some set the palette's "mid"
// equal to "window", Light sets a white window text) and under the standalone style.

#include <QColor>
#include <QPalette>
#include <QString>

#include <initializer_list>

namespace vesk::obs_bridge {

// WCAG contrast ratio of two colours: 1 (none) to 21 (black on white).
double contrast_ratio(const QColor& a, const QColor& b);

// `wanted`, moved step by step toward black or white (whichever reads better) until
// its contrast against every one of `backgrounds` is at least `min_ratio`.
QColor readable_color(const QColor& wanted, std::initializer_list<QColor> backgrounds,
                      double min_ratio);

// The tab widget's style sheet: the pane on the base colour; every tab's text
// readable on its own background, the selected one on the highlight colour.
QString settings_tab_style(const QPalette& palette);
// Hint labels: italic, a softened text colour that still reads on the page.
QString settings_hint_style(const QPalette& palette);
// The warning hint: amber where that reads, a darker or lighter amber where not.
QString settings_warning_style(const QPalette& palette);
// A list box's frame, seen on the page even where a theme gives the list and its frame
// the page's own colour (OBS's Dark and Yami), so an empty list still shows where it is.
QString settings_list_style(const QPalette& palette);

} // namespace vesk::obs_bridge
