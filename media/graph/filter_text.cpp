/*
 * Text helpers for writing ffmpeg filter graphs: an option value escaped for both parser levels,
 * colour text checked and normalised against ffmpeg's colour syntax, names reduced to characters
 * an instance label can hold, and numbers bounded before printing. The colour checks share one
 * lazily built set of names and one hex test. filter_color normalises short hex before it
 * validates, so a caller gets back either a colour text that passes these checks or its own
 * fallback. No function keeps state beyond that read-only set.
 */
#include "media/graph/filter_text.h"

#include <QSet>

#include <algorithm>
#include <cmath>

namespace vesk::editor {

namespace {

// Only these four ASCII characters count; they are escaped when they lead or end a value, where
// the option parser would trim them.
bool is_space(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') ||
           c == QLatin1Char('\r');
}

// The colour names ffmpeg's colour parser knows (compared without case).
const QSet<QString>& ffmpeg_color_names()
{
    // The set is built once, on first use, and C++ runs this initialisation only once even with
    // concurrent first callers; after that it is only read.
    static const QSet<QString> names = [] {
        // All entries are lower case, and is_base_color lowercases its text before the lookup.
        const char* const list[] = {"aliceblue",
                                    "antiquewhite",
                                    "aqua",
                                    "aquamarine",
                                    "azure",
                                    "beige",
                                    "bisque",
                                    "black",
                                    "blanchedalmond",
                                    "blue",
                                    "blueviolet",
                                    "brown",
                                    "burlywood",
                                    "cadetblue",
                                    "chartreuse",
                                    "chocolate",
                                    "coral",
                                    "cornflowerblue",
                                    "cornsilk",
                                    "crimson",
                                    "cyan",
                                    "darkblue",
                                    "darkcyan",
                                    "darkgoldenrod",
                                    "darkgray",
                                    "darkgreen",
                                    "darkkhaki",
                                    "darkmagenta",
                                    "darkolivegreen",
                                    "darkorange",
                                    "darkorchid",
                                    "darkred",
                                    "darksalmon",
                                    "darkseagreen",
                                    "darkslateblue",
                                    "darkslategray",
                                    "darkturquoise",
                                    "darkviolet",
                                    "deeppink",
                                    "deepskyblue",
                                    "dimgray",
                                    "dodgerblue",
                                    "firebrick",
                                    "floralwhite",
                                    "forestgreen",
                                    "fuchsia",
                                    "gainsboro",
                                    "ghostwhite",
                                    "gold",
                                    "goldenrod",
                                    "gray",
                                    "green",
                                    "greenyellow",
                                    "honeydew",
                                    "hotpink",
                                    "indianred",
                                    "indigo",
                                    "ivory",
                                    "khaki",
                                    "lavender",
                                    "lavenderblush",
                                    "lawngreen",
                                    "lemonchiffon",
                                    "lightblue",
                                    "lightcoral",
                                    "lightcyan",
                                    "lightgoldenrodyellow",
                                    "lightgreen",
                                    "lightgrey",
                                    "lightpink",
                                    "lightsalmon",
                                    "lightseagreen",
                                    "lightskyblue",
                                    "lightslategray",
                                    "lightsteelblue",
                                    "lightyellow",
                                    "lime",
                                    "limegreen",
                                    "linen",
                                    "magenta",
                                    "maroon",
                                    "mediumaquamarine",
                                    "mediumblue",
                                    "mediumorchid",
                                    "mediumpurple",
                                    "mediumseagreen",
                                    "mediumslateblue",
                                    "mediumspringgreen",
                                    "mediumturquoise",
                                    "mediumvioletred",
                                    "midnightblue",
                                    "mintcream",
                                    "mistyrose",
                                    "moccasin",
                                    "navajowhite",
                                    "navy",
                                    "oldlace",
                                    "olive",
                                    "olivedrab",
                                    "orange",
                                    "orangered",
                                    "orchid",
                                    "palegoldenrod",
                                    "palegreen",
                                    "paleturquoise",
                                    "palevioletred",
                                    "papayawhip",
                                    "peachpuff",
                                    "peru",
                                    "pink",
                                    "plum",
                                    "powderblue",
                                    "purple",
                                    "red",
                                    "rosybrown",
                                    "royalblue",
                                    "saddlebrown",
                                    "salmon",
                                    "sandybrown",
                                    "seagreen",
                                    "seashell",
                                    "sienna",
                                    "silver",
                                    "skyblue",
                                    "slateblue",
                                    "slategray",
                                    "snow",
                                    "springgreen",
                                    "steelblue",
                                    "tan",
                                    "teal",
                                    "thistle",
                                    "tomato",
                                    "turquoise",
                                    "violet",
                                    "wheat",
                                    "white",
                                    "whitesmoke",
                                    "yellow",
                                    "yellowgreen"};
        QSet<QString> set;
        for (const char* name : list)
            set.insert(QString::fromLatin1(name));
        return set;
    }();
    return names;
}

// Empty text is not hex, so '#' or '0x' alone fails. toLatin1 gives 0 for characters outside
// Latin-1, so those fail too.
bool all_hex(const QString& s)
{
    for (QChar c : s) {
        const char l = c.toLatin1();
        if (!((l >= '0' && l <= '9') || (l >= 'a' && l <= 'f') || (l >= 'A' && l <= 'F')))
            return false;
    }
    return !s.isEmpty();
}

// "#RGB" (as Qt writes short colours) spelled out as "#RRGGBB"; other text unchanged.
QString expand_short_hex(const QString& color)
{
    if (color.size() == 4 && color.startsWith(QLatin1Char('#')) && all_hex(color.mid(1))) {
        QString out = QStringLiteral("#");
        // Each digit is written twice, so 'f' gives "ff".
        for (int i = 1; i < 4; ++i)
            out += QString(2, color.at(i));
        return out;
    }
    return color;
}

// A colour without alpha is '#', '0x' or '0X' followed by six or eight hex digits, or a known name
// in any case. "0xFF8800" and "Red" pass; "#ff88" fails.
bool is_base_color(const QString& base)
{
    if (base.startsWith(QLatin1Char('#')) || base.startsWith(QLatin1String("0x")) ||
        base.startsWith(QLatin1String("0X"))) {
        // One character is skipped after '#' and two after '0x' or '0X'.
        const QString digits = base.mid(base.startsWith(QLatin1Char('#')) ? 1 : 2);
        return (digits.size() == 6 || digits.size() == 8) && all_hex(digits);
    }
    // The name is lowercased for the lookup, so "DarkBlue" is found.
    return ffmpeg_color_names().contains(base.toLower());
}

// "0" to "1" as a plain decimal (no sign, exponent or spaces).
bool is_alpha_factor(const QString& alpha)
{
    // Text longer than 12 characters is refused before any parsing. "0.5" and "1" pass; "1.5"
    // fails on range, "-0" and "1e-1" fail on characters, and "0.5.1" fails on dots.
    if (alpha.isEmpty() || alpha.size() > 12)
        return false;
    int dots = 0;
    for (QChar c : alpha) {
        if (c == QLatin1Char('.'))
            ++dots;
        else if (!(c >= QLatin1Char('0') && c <= QLatin1Char('9')))
            return false;
    }
    if (dots > 1 || alpha == QLatin1String("."))
        return false;
    bool ok = false;
    const double v = alpha.toDouble(&ok); // QString::toDouble ignores the locale
    return ok && v >= 0.0 && v <= 1.0;
}

} // namespace

// Escapes for the option parser first and the graph parser second, in that order. Tracing a:b'c:
// level 1 gives a\:b\'c, level 2 turns the quote into '\'' to give a\:b\'\''c, and the wrapping
// quotes give 'a\:b\'\''c'.
QString filter_option_value(const QString& value)
{
    // Level 1, the option parser: "\", "'" and ":" escaped, and surrounding white
    // space, which it would trim.
    QString option;
    option.reserve(value.size() + 8);
    for (int i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c == QLatin1Char('\\') || c == QLatin1Char('\'') || c == QLatin1Char(':') ||
            (is_space(c) && (i == 0 || i == value.size() - 1)))
            option += QLatin1Char('\\');
        option += c;
    }
    // Level 2, the graph parser: everything between single quotes is taken as it is,
    // so the separators "[", "]", "," and ";" and the backslashes of level 1 pass; a
    // quote is written as '\'' (close, escaped quote, reopen).
    option.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    // An empty value comes out as '', an empty quoted text.
    return QLatin1Char('\'') + option + QLatin1Char('\'');
}

bool is_filter_color(const QString& text)
{
    const QString color = expand_short_hex(text.trimmed());
    const int at = color.indexOf(QLatin1Char('@'));
    if (at < 0)
        return is_base_color(color);
    return is_base_color(color.left(at)) && is_alpha_factor(color.mid(at + 1));
}

QString filter_color(const QString& text, const QString& fallback)
{
    // The normalised text is what gets returned, not the original: " #abc " comes back as
    // "#aabbcc".
    const QString color = expand_short_hex(text.trimmed());
    // is_filter_color trims and expands again, which leaves text that is already normalised
    // unchanged.
    return is_filter_color(color) ? color : fallback;
}

QString filter_color(const std::string& utf8, const QString& fallback)
{
    // The bytes are read as UTF-8 by QString::fromStdString.
    return filter_color(QString::fromStdString(utf8), fallback);
}

// Keeps only ASCII letters, digits and '_', in their order, so "clip-1 A" gives "clip1A". A name
// with none of them gives empty text, which filter_name treats as having no instance.
QString filter_instance_name(const QString& name)
{
    QString out;
    for (QChar c : name) {
        // toLatin1 gives 0 for characters outside Latin-1, so they are dropped like any other
        // character.
        const char l = c.toLatin1();
        if ((l >= 'a' && l <= 'z') || (l >= 'A' && l <= 'Z') || (l >= '0' && l <= '9') || l == '_')
            out += c;
    }
    return out;
}

// Non-finite values give 0. Other values are clamped to ±1e9 and then cut toward zero, so the cast
// stays within long long: 2.9 gives 2, -2.9 gives -2, and 5e12 gives 1000000000.
long long truncated_number(double value)
{
    return std::isfinite(value) ? static_cast<long long>(std::clamp(value, -1.0e9, 1.0e9)) : 0;
}

QString clip_instance_name(int clip_index)
{
    // Clip i is labelled "c<i>", so index 3 gives "c3", and every character of it passes
    // filter_instance_name.
    return QStringLiteral("c") + QString::number(clip_index);
}

} // namespace vesk::editor
