/*
 * Each reader looks its key up once and keeps the value only when its JSON type matches, otherwise
 * returning the caller's fallback. The object and array readers rely on QJsonValue's own
 * conversion, which gives an empty container for any other type.
 */
#include "model/json_read.h"

#include <QLatin1String>

#include <cmath>
#include <limits>

namespace vesk::editor {

namespace {

QJsonValue value_of(const QJsonObject& o, const char* key)
{
    return o.value(QLatin1String(key));
}

} // namespace

std::optional<int> json_whole_int(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    // Rejects NaN, infinities and fractions: 3.0 passes, 3.5 gives nothing.
    if (!std::isfinite(d) || std::floor(d) != d)
        return std::nullopt;
    // Checked before the cast, since converting a double outside int's range is undefined; 3e9
    // exceeds 2147483647 and gives nothing.
    if (d < double(std::numeric_limits<int>::min()) || d > double(std::numeric_limits<int>::max()))
        return std::nullopt;
    return static_cast<int>(d);
}

double json_number_or(const QJsonObject& o, const char* key, double fallback)
{
    const QJsonValue v = value_of(o, key);
    return v.isDouble() ? v.toDouble() : fallback;
}

int json_int_or(const QJsonObject& o, const char* key, int fallback)
{
    return json_whole_int(value_of(o, key)).value_or(fallback);
}

bool json_bool_or(const QJsonObject& o, const char* key, bool fallback)
{
    const QJsonValue v = value_of(o, key);
    return v.isBool() ? v.toBool() : fallback;
}

QString json_string_or(const QJsonObject& o, const char* key, const QString& fallback)
{
    const QJsonValue v = value_of(o, key);
    return v.isString() ? v.toString() : fallback;
}

std::string json_utf8_or(const QJsonObject& o, const char* key, const std::string& fallback)
{
    const QJsonValue v = value_of(o, key);
    return v.isString() ? v.toString().toStdString() : fallback;
}

QJsonObject json_object_or_empty(const QJsonObject& o, const char* key)
{
    return value_of(o, key).toObject();
}

QJsonArray json_array_or_empty(const QJsonObject& o, const char* key)
{
    return value_of(o, key).toArray();
}

} // namespace vesk::editor
