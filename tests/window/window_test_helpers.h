#pragma once
// What the editor window tests share: finding actions by their menu text, showing the
// window active, reading the status line as a person sees it, and answering modal boxes
// and dialogs.

#include "model/paths.h"
#include "tests/support/progress_wait.h"
#include "window/autosave_writer.h"
#include "window/clip_editor_window.h"
#include "window/output_target.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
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

// The window's work as its status line shows it: the line's text (an export's or
// upload's percent, each next step), and while it says that a source is being read, that
// reading under way.
inline Progress status_progress(QMainWindow& w)
{
    return any_of({[&w] { return status_text(w); }, moving_while([&w] {
                       const QString text = status_text(w);
                       return text.startsWith(QLatin1String("Probing ")) ||
                              text.startsWith(QLatin1String("Still reading "));
                   })});
}

// Waits until the status line starts with `prefix`, for as long as the window's work
// moves: the status line's progress, and `more` (such as a render's growing file).
inline ProgressWait wait_status(QMainWindow& w, const QString& prefix, const Progress& more = {})
{
    const ProgressWait waited =
        wait_for_progress([&] { return status_text(w).startsWith(prefix); },
                          more ? any_of({status_progress(w), more}) : status_progress(w));
    if (!waited)
        qWarning("waiting for \"%s\": %s", qPrintable(prefix), qPrintable(waited.why));
    return waited;
}

// A render's progress: its output being written, into the hidden temporary files beside
// `output` that become it and the segments of its job folders beside it (their names
// are not known ahead: each has a random part).
inline Progress render_progress(const QString& output)
{
    const QString folder = QFileInfo(output).absolutePath();
    return [folder] {
        qint64 bytes = 0;
        const QDir::Filters hidden_files = QDir::Files | QDir::Hidden | QDir::System;
        const QFileInfoList partial =
            QDir(folder).entryInfoList({QStringLiteral(".vesk-*.partial.mp4")}, hidden_files);
        for (const QFileInfo& f : partial)
            bytes += f.size();
        const QFileInfoList jobs = QDir(folder).entryInfoList(
            {QStringLiteral(".vesk-*.render")}, QDir::Dirs | QDir::Hidden | QDir::NoSymLinks);
        for (const QFileInfo& job : jobs) {
            for (const QFileInfo& f : QDir(job.filePath()).entryInfoList(hidden_files))
                bytes += f.size();
        }
        return QString::number(bytes);
    };
}

// The render job folders beside `output`.
inline QStringList render_job_folders(const QString& output)
{
    return QDir(QFileInfo(output).absolutePath())
        .entryList({QStringLiteral(".vesk-*.render")}, QDir::Dirs | QDir::Hidden | QDir::System);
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
