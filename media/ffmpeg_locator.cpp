/*
 * Both programs are looked up on the executable search path at each call; an empty text means none
 * was found.
 */
#include "media/ffmpeg_locator.h"

#include <QStandardPaths>

namespace vesk::media {

QString find_ffmpeg() { return QStandardPaths::findExecutable(QStringLiteral("ffmpeg")); }

QString find_ffprobe() { return QStandardPaths::findExecutable(QStringLiteral("ffprobe")); }

} // namespace vesk::media
