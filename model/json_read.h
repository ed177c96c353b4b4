#pragma once
// Typed reads of one key of a JSON object. A value of the wrong JSON type, null or a
// missing key gives the fallback; nothing here ever fails. The project codecs pass
// the record's defaults as fallbacks, the settings loader the record's current values.

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>
#include <string>

namespace vesk::editor {

// A JSON number with a whole value inside the 32-bit range; nothing for a fraction,
// a number out of range or any other type.
std::optional<int> json_whole_int(const QJsonValue& value);

// Any JSON number.
double json_number_or(const QJsonObject& o, const char* key, double fallback);
// A JSON number with a whole value inside the 32-bit range.
int json_int_or(const QJsonObject& o, const char* key, int fallback);
// Only true and false.
bool json_bool_or(const QJsonObject& o, const char* key, bool fallback);
// Only JSON strings.
QString json_string_or(const QJsonObject& o, const char* key, const QString& fallback);
// The same as UTF-8, for the model's std::string fields.
std::string json_utf8_or(const QJsonObject& o, const char* key, const std::string& fallback);
// A value that is not an object reads as an empty object.
QJsonObject json_object_or_empty(const QJsonObject& o, const char* key);
// A value that is not an array reads as an empty array.
QJsonArray json_array_or_empty(const QJsonObject& o, const char* key);

} // namespace vesk::editor
