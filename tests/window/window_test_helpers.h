#pragma once
// What the editor window tests share: finding actions by their menu text, showing the
// window active, reading the status line as a person sees it, and answering modal boxes
// and dialogs.

#include "window/autosave_writer.h"
#include "window/clip_editor_window.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QPointer>
#include <QTimer>
#include <QtTest>

#include <functional>

namespace vesk::test {

// The action with `text` anywhere in the window's menus (submenus included).
inline QAction* find_action(QMainWindow& w, const QString& text)
{
    std::function<QAction*(const QList<QAction*>&)> walk = [&](const QList<QAction*>& list) {
        for (QAction* a : list) {
            if (a->text() == text)
                return a;
            if (a->menu()) {
                if (QAction* found = walk(a->menu()->actions()))
                    return found;
            }
        }
        return static_cast<QAction*>(nullptr);
    };
    return walk(w.menuBar()->actions());
}

inline QLabel* status_label(QMainWindow& w)
{
    return w.statusBar()->findChild<QLabel*>();
}

inline QString status_text(QMainWindow& w)
{
    QLabel* l = status_label(w);
    return l ? l->text() : QString();
}

// "green", "red", "grey" (empty line) or "neutral" (the ordinary text colour around the
// line), from the colour the status line is drawn in.
inline QString status_colour(QMainWindow& w)
{
    QLabel* l = status_label(w);
    if (!l)
        return {};
    const QColor colour = l->palette().color(QPalette::WindowText);
    if (!l->text().isEmpty() && l->parentWidget() &&
        colour == l->parentWidget()->palette().color(QPalette::WindowText))
        return QStringLiteral("neutral");
    const QString name = colour.name();
    if (name == QLatin1String("#3fb950"))
        return QStringLiteral("green");
    if (name == QLatin1String("#f85149"))
        return QStringLiteral("red");
    if (name == QLatin1String("#7d8590"))
        return QStringLiteral("grey");
    return name;
}

// Shows `w` at `size` in the screen's top left corner and waits until it is exposed and
// active, as a person's window is before they type into it.
inline void show_active(QWidget& w, QSize size)
{
    w.resize(size);
    w.move(0, 0);
    w.show();
    if (!QTest::qWaitForWindowExposed(&w))
        qWarning("the window was not exposed");
    w.activateWindow();
    QElapsedTimer t;
    t.start();
    while (!w.isActiveWindow() && t.elapsed() < 10000)
        QTest::qWait(20);
}

// Autosaves are written on a thread of their own: returns once every autosave the window
// asked for is on the disk and the window has been told.
inline void wait_for_autosaves(QMainWindow& w)
{
    for (editor::AutosaveWriter* writer : w.findChildren<editor::AutosaveWriter*>())
        writer->wait();
}

// Waits until the status line starts with `prefix`.
inline bool wait_status(QMainWindow& w, const QString& prefix, int timeout_ms = 30000)
{
    QElapsedTimer t;
    t.start();
    while (!status_text(w).startsWith(prefix)) {
        if (t.elapsed() > timeout_ms)
            return false;
        QTest::qWait(20);
    }
    return true;
}

// Runs `action` on the next modal widget that appears (from inside its exec). The
// returned call stops waiting, for a test whose box did not come.
inline std::function<void()> when_modal(std::function<void(QWidget*)> action,
                                        int timeout_ms = 20000)
{
    auto* timer = new QTimer;
    timer->setInterval(20);
    auto waited = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, action, waited, timeout_ms] {
        *waited += 20;
        QWidget* w = QApplication::activeModalWidget();
        if (w || *waited > timeout_ms) {
            timer->stop();
            timer->deleteLater();
            if (w)
                action(w);
        }
    });
    timer->start();
    QPointer<QTimer> alive(timer);
    return [alive] {
        if (alive) {
            alive->stop();
            alive->deleteLater();
        }
    };
}

} // namespace vesk::test
