#pragma once
// Mouse, wheel and drop events for widget tests, built the same way for Qt 5.15 and 6,
// and the project snapshot that "restores exactly" compares.

#include "model/project.h"
#include "model/project_json.h"

#include <QApplication>
#include <QDropEvent>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>

namespace vesk::test {

inline QByteArray snapshot(const editor::Project& p)
{
    return QJsonDocument(editor::project_to_json(p)).toJson(QJsonDocument::Compact);
}

// A project file with values no real project has: rows of the largest and a negative
// height, clips starting a million seconds after and before zero, an in point and an end
// as far out, a clip on a track that does not exist and one on track INT_MIN, beside one
// ordinary clip.
inline bool write_hostile_project(const QString& file)
{
    // Times at the edge of what a project file can hold (a file beyond it is refused).
    const double far = vesk::editor::kMaxProjectSeconds;
    const auto clip_json = [](double start, double t_in, double t_out, int track) {
        QJsonObject c;
        c.insert(QStringLiteral("kind"), QStringLiteral("video"));
        c.insert(QStringLiteral("source"), QStringLiteral("/clips/x.mp4"));
        c.insert(QStringLiteral("timeline_start"), start);
        c.insert(QStringLiteral("t_in"), t_in);
        c.insert(QStringLiteral("t_out"), t_out);
        c.insert(QStringLiteral("track_idx"), track);
        return c;
    };
    const auto track_json = [](int height, const char* kind) {
        QJsonObject t;
        t.insert(QStringLiteral("kind"), QLatin1String(kind));
        t.insert(QStringLiteral("name"), QStringLiteral("T"));
        t.insert(QStringLiteral("height_px"), height);
        return t;
    };
    QJsonObject root;
    root.insert(QStringLiteral("version"), 2);
    root.insert(QStringLiteral("tracks"),
                QJsonArray{track_json(2147483647, "video"), track_json(-5, "video"),
                           track_json(2147483647, "audio")});
    root.insert(QStringLiteral("clips"),
                QJsonArray{clip_json(far, 0, 5, 0), clip_json(0, -far, 5, 1),
                           clip_json(far, -far, far, 2), clip_json(3, 0, 2, 7),
                           clip_json(-far, 0, 1, -2147483647 - 1), clip_json(0, 0, 4, 0)});
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    return out.write(QJsonDocument(root).toJson()) > 0;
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
