/*
 * Slider and spin box subclasses that refuse wheel events, plus one-way links that copy a value
 * from one widget into the other.
 */
#include "widgets/no_wheel_widgets.h"

#include <QKeyEvent>
#include <QSignalBlocker>
#include <QWheelEvent>

namespace vesk::editor {

NoWheelSlider::NoWheelSlider(Qt::Orientation orientation, QWidget* parent)
    : QSlider(orientation, parent)
{}

void NoWheelSlider::wheelEvent(QWheelEvent* event)
{
    // Ignored without calling the base handler, the wheel event goes on to the parent widget.
    event->ignore();
}

void NoWheelSlider::keyPressEvent(QKeyEvent* event)
{
    // While the mouse holds the handle, its release will emit sliderReleased anyway, so Enter adds
    // nothing then.
    const bool commit =
        (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !isSliderDown();
    if (commit)
        Q_EMIT sliderReleased();
    // The key itself still goes on (a slider ignores it): in a dialog it presses the
    // default button as before.
    QSlider::keyPressEvent(event);
}

NoWheelSpinBox::NoWheelSpinBox(QWidget* parent) : QSpinBox(parent) {}

void NoWheelSpinBox::wheelEvent(QWheelEvent* event)
{
    event->ignore();
}

void link_slider_to_spin(QSlider* slider, QSpinBox* spin)
{
    QObject::connect(slider, &QSlider::valueChanged, spin, [spin](int v) {
        // Blocking stops the spin box's valueChanged from firing the reverse link, so linking both
        // ways makes no loop.
        const QSignalBlocker block(spin);
        spin->setValue(v);
    });
}

void link_spin_to_slider(QSpinBox* spin, QSlider* slider)
{
    QObject::connect(spin, QOverload<int>::of(&QSpinBox::valueChanged), slider, [slider](int v) {
        const QSignalBlocker block(slider);
        slider->setValue(v);
    });
}

} // namespace vesk::editor
