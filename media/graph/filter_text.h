#pragma once
// Safe writing of outside values (user text, file paths, colours) into ffmpeg filter
// graph text.
//
// A filter's options pass two parsers in ffmpeg: the graph parser splits the graph
// into filters at unquoted "[", "]", ",", ";" and removes one level of quotes and
// backslashes; the filter's option parser then splits "key=value" pairs at unquoted
// ":" and removes another level. A value written with filter_option_value() reaches
// the filter exactly as given, whatever characters it holds.

#include <QString>

#include <string>

namespace vesk::editor {

// `value` escaped for both levels and quoted; put it right after "key=" inside a
// graph. "5:30" gives '5\:30', "It's" gives 'It\'\''s'.
QString filter_option_value(const QString& value);

// True when `text` is a colour ffmpeg accepts and nothing else: "#RRGGBB",
// "#RRGGBBAA", "0xRRGGBB", "0xRRGGBBAA" or a colour name known to ffmpeg (any case),
// optionally followed by "@" and an alpha between 0 and 1.
bool is_filter_color(const QString& text);

// `text` when is_filter_color() accepts it (surrounding spaces removed), else `fallback`.
QString filter_color(const QString& text, const QString& fallback);
QString filter_color(const std::string& utf8, const QString& fallback);

// `name` reduced to ASCII letters, digits and '_' so it can follow "filter@" as an
// instance name.
QString filter_instance_name(const QString& name);

// A stored number (a pixel offset, a frame count) as a whole number toward zero, safe
// to write as filter text: NaN and infinities give 0, magnitudes are capped at 1e9.
long long truncated_number(double value);

// The instance name of the filters of the project's clip `clip_index` ("c<index>"),
// the same in the project graph and in the clip's own chains.
QString clip_instance_name(int clip_index);

} // namespace vesk::editor
