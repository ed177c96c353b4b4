/*
 * Option values and instance names pass through unchanged, no colour text counts as valid, and
 * every colour request returns the caller's fallback.
 */
#include "media/filter_text.h"

namespace vesk::editor {

QString filter_option_value(const QString& value)
{
    return value;
}
bool is_filter_color(const QString&)
{
    return false;
}
QString filter_color(const QString&, const QString& fallback)
{
    return fallback;
}
QString filter_color(const std::string&, const QString& fallback)
{
    return fallback;
}
QString filter_instance_name(const QString& name)
{
    return name;
}

} // namespace vesk::editor
