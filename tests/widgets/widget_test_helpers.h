#pragma once
// Mouse, wheel and drop events for widget tests, built the same way for Qt 5.15 and 6,
// and the project snapshot that "restores exactly" compares.

#include "model/project.h"
#include "model/project_json.h"

#include <QApplication>
#include <QDropEvent>
#include <QJsonDocument>
#include <QMimeData>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>

namespace vesk::test {

inline QByteArray snapshot(const editor::Project& p)
{
    return QJsonDocument(editor::project_to_json(p)).toJson(QJsonDocument::Compact);
}

// Sends one mouse event straight to `target` (for a scroll area: its viewport).
inline void send_mouse(QWidget* target, QEvent::Type type, QPoint pos, Qt::MouseButton button,
                       Qt::MouseButtons buttons, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QMouseEvent event(type, QPointF(pos), QPointF(target->mapToGlobal(pos)), button, buttons, mods);
    QApplication::sendEvent(target, &event);
}

inline void press(QWidget* target, QPoint pos, Qt::KeyboardModifiers mods = Qt::NoModifier,
                  Qt::MouseButton button = Qt::LeftButton)
{
    send_mouse(target, QEvent::MouseButtonPress, pos, button, button, mods);
}

// A move with the left button held (a drag step), or with `buttons`.
inline void drag_to(QWidget* target, QPoint pos, Qt::MouseButtons buttons = Qt::LeftButton)
{
    send_mouse(target, QEvent::MouseMove, pos, Qt::NoButton, buttons);
}

inline void release(QWidget* target, QPoint pos, Qt::MouseButton button = Qt::LeftButton)
{
    send_mouse(target, QEvent::MouseButtonRelease, pos, button, Qt::NoButton);
}

inline void click(QWidget* target, QPoint pos, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    press(target, pos, mods);
    release(target, pos);
}

// One wheel event of the given vertical angle delta (120 per notch).
inline void wheel(QWidget* target, QPoint pos, int angle_delta_y,
                  Qt::KeyboardModifiers mods = Qt::ControlModifier)
{
    QWheelEvent event(QPointF(pos), QPointF(target->mapToGlobal(pos)), QPoint(),
                      QPoint(0, angle_delta_y), Qt::NoButton, mods, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
}

// A drop of `data` at pos; whether it was accepted.
inline bool drop(QWidget* target, QPoint pos, const QMimeData& data)
{
    QDropEvent event(QPointF(pos), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    event.setAccepted(false);
    QApplication::sendEvent(target, &event);
    return event.isAccepted();
}

} // namespace vesk::test
