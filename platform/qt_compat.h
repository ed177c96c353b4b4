#pragma once
// The few places where Qt 5.15 and Qt 6 differ in API. Code that goes into the OBS
// plug-in builds with both, so version checks live here and nowhere else.

#include <QString>
#include <QTextStream>
#include <QtGlobal>

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
#define VESK_QT6 1
#else
#define VESK_QT6 0
#include <QTextCodec>
#endif

namespace vesk::compat {

// QTextStream is UTF-8 by default in Qt 6 only.
inline void set_utf8(QTextStream& stream)
{
#if !VESK_QT6
    stream.setCodec("UTF-8");
#else
    (void)stream;
#endif
}

} // namespace vesk::compat
