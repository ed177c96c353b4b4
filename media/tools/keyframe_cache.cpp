#include "media/tools/keyframe_cache.h"

#include "model/paths.h"
#include "model/state_file.h"
#include "platform/state_files.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <system_error>

namespace fs = std::filesystem;

namespace vesk::media {

namespace {

const QString kSourceMtimeKey = QStringLiteral("source_mtime");
const QString kKeyframesKey = QStringLiteral("keyframes");

// A cache younger or older than this against the source still counts as fresh:
// some file systems round modification times.
constexpr double kMtimeTolerance = 0.5;

} // namespace

QByteArray keyframe_cache_key(const fs::path& source)
{
    std::error_code ec;
    const fs::path abs = fs::absolute(source, ec);
    if (ec || abs.empty())
        return {};
#ifdef _WIN32
    return QString::fromStdWString(abs.native()).toLower().toUtf8();
#else
    // The native bytes are the file name itself; no case folding on case-sensitive
    // file systems.
    return QByteArray::fromStdString(abs.native());
#endif
}

fs::path keyframe_cache_file_name(const fs::path& source, const QByteArray& key)
{
    const QByteArray digest = QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex();
    // Built by concatenation: a stem may hold "%" and must stay as it is.
    fs::path name = source.stem();
    name += "_";
    name += digest.left(16).toStdString();
    name += ".kf.json";
    return name;
}

fs::path keyframe_cache_dir()
{
    const fs::path dir = editor::app_data_dir() / "kf_cache";
    std::error_code ec;
    fs::create_directories(dir, ec);
    return dir;
}

fs::path keyframe_cache_file(const fs::path& source)
{
    const QByteArray key = keyframe_cache_key(source);
    if (key.isEmpty())
        return {};
    return keyframe_cache_dir() / keyframe_cache_file_name(source, key);
}

std::optional<double> source_mtime_seconds(const fs::path& source)
{
    const QFileInfo info(editor::to_qstring(source));
    const QDateTime modified = info.lastModified();
    if (!info.exists() || !modified.isValid())
        return std::nullopt;
    return static_cast<double>(modified.toMSecsSinceEpoch()) / 1000.0;
}

bool load_keyframe_cache(const fs::path& source, std::vector<double>& keyframes)
{
    const fs::path file = keyframe_cache_file(source);
    if (file.empty())
        return false;
    // Only a regular file of a plausible size: never through a link, never a FIFO,
    // which would hold the scanning thread (and the program's exit) for good.
    const editor::JsonFileRead read = editor::read_json_object_file(file, kMaxKeyframeCacheBytes);
    if (read.status != editor::JsonReadStatus::Ok)
        return false;
    const QJsonObject& obj = read.object;
    const double cached_mtime = obj.value(kSourceMtimeKey).toDouble(-1.0);
    const std::optional<double> mtime = source_mtime_seconds(source);
    if (!mtime || std::fabs(*mtime - cached_mtime) > kMtimeTolerance)
        return false;

    keyframes.clear();
    const QJsonArray times = obj.value(kKeyframesKey).toArray();
    keyframes.reserve(static_cast<size_t>(times.size()));
    for (const QJsonValue& t : times)
        keyframes.push_back(t.toDouble(0.0));
    return true;
}

void save_keyframe_cache(const fs::path& source, const std::vector<double>& keyframes)
{
    const std::optional<double> mtime = source_mtime_seconds(source);
    const fs::path file = keyframe_cache_file(source);
    if (!mtime || file.empty())
        return;
    QJsonArray times;
    for (double t : keyframes)
        times.append(t);
    QJsonObject obj;
    obj.insert(kSourceMtimeKey, *mtime);
    obj.insert(kKeyframesKey, times);
    const QByteArray bytes = QJsonDocument(obj).toJson(QJsonDocument::Compact);
    // A list the reader would refuse is not worth writing.
    if (bytes.size() > kMaxKeyframeCacheBytes)
        return;
    // Whole and atomically, replacing whatever is at the path (a link there is replaced,
    // its target left alone; a FIFO or folder is left as it is).
    platform::replace_state_file(file, bytes);
}

} // namespace vesk::media
