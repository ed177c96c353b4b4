#pragma once
// The few places where Qt 5.15 and Qt 6 differ in API. Code that goes into the OBS
// plug-in builds with both, so version checks live here and nowhere else.

#include <QPoint>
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

// Position of a mouse, drop or wheel event in the receiving widget, truncated to whole
// pixels. Qt 6 has position() (fractional) and deprecates pos(); Qt 5.15 has pos() only
// for some of them. Templates, so this header needs no QtGui.
template <class Event> QPoint event_pos(const Event* event)
{
#if VESK_QT6
    const auto p = event->position();
    return QPoint(static_cast<int>(p.x()), static_cast<int>(p.y()));
#else
    return event->pos();
#endif
}

// Global (screen) position of a mouse event.
template <class Event> QPoint event_global_pos(const Event* event)
{
#if VESK_QT6
    const auto p = event->globalPosition();
    return QPoint(static_cast<int>(p.x()), static_cast<int>(p.y()));
#else
    return event->globalPos();
#endif
}

// The type of the result that QAbstractNativeEventFilter::nativeEventFilter fills in.
#if VESK_QT6
using native_event_result = qintptr;
#else
using native_event_result = long;
#endif

} // namespace vesk::compat
