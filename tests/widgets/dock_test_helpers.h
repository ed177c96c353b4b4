#pragma once
// Driving the docks as a user does: rows found by their caption, values typed into spin
// boxes, modal dialogs answered from a timer, and the undo stack read back.

#include "model/project.h"
#include "model/project_json.h"

#include <QAbstractButton>
#include <QApplication>
#include <QJsonDocument>
#include <QLabel>
#include <QPointer>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>
#include <QWidget>
#include <QtTest>

#include <functional>

namespace vesk::test {

// The nth (0-based) label whose text is exactly `caption`, in creation order. Call
// settle() after a rebuild so the old panel's widgets are gone.
inline QLabel* find_label(QWidget* root, const QString& caption, int nth = 0)
{
    int seen = 0;
    for (QLabel* l : root->findChildren<QLabel*>()) {
        if (l->text() == caption && seen++ == nth)
            return l;
    }
    return nullptr;
}

// The row widget (caption label, slider, spin box, optional "K") of a caption.
inline QWidget* find_row(QWidget* root, const QString& caption, int nth = 0)
{
    QLabel* l = find_label(root, caption, nth);
    return l ? l->parentWidget() : nullptr;
}

inline QSpinBox* row_spin(QWidget* row)
{
    return row ? row->findChild<QSpinBox*>() : nullptr;
}
inline QSlider* row_slider(QWidget* row)
{
    return row ? row->findChild<QSlider*>() : nullptr;
}

// The first button below `root` with exactly `text`.
inline QAbstractButton* find_button(QWidget* root, const QString& text)
{
    for (QAbstractButton* b : root->findChildren<QAbstractButton*>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

// Replaces the spin box's text by `value` through key presses, then presses Return.
inline void type_and_return(QSpinBox* spin, int value)
{
    spin->selectAll();
    QTest::keyClick(spin, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(spin, Qt::Key_Delete);
    QTest::keyClicks(spin, QString::number(value));
    QTest::keyClick(spin, Qt::Key_Return);
}

// Lets deleteLater and queued calls run.
inline void settle()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// Runs `answer` on the first modal dialog of type D that opens while `open` runs.
template <typename D>
bool answer_modal(const std::function<void()>& open, const std::function<void(D*)>& answer)
{
    bool answered = false;
    QTimer timer;
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (auto* d = qobject_cast<D*>(QApplication::activeModalWidget())) {
            timer.stop();
            answered = true;
            answer(d);
        }
    });
    timer.start();
    open();
    timer.stop();
    return answered;
}

inline QByteArray snapshot(const editor::Project& p)
{
    return QJsonDocument(editor::project_to_json(p)).toJson(QJsonDocument::Compact);
}

inline QString last_undo_text(const editor::Project& p)
{
    const int n = p.undo_stack.count();
    return n > 0 ? p.undo_stack.text(n - 1) : QString();
}

} // namespace vesk::test
