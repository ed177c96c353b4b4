#include "widgets/no_wheel_widgets.h"

#include <QSignalBlocker>
#include <QWheelEvent>

namespace vesk::editor {

NoWheelSlider::NoWheelSlider(Qt::Orientation orientation, QWidget* parent)
    : QSlider(orientation, parent)
{}

void NoWheelSlider::wheelEvent(QWheelEvent* event)
{
    event->ignore();
}

NoWheelSpinBox::NoWheelSpinBox(QWidget* parent) : QSpinBox(parent) {}

void NoWheelSpinBox::wheelEvent(QWheelEvent* event)
{
    event->ignore();
}

void link_slider_to_spin(QSlider* slider, QSpinBox* spin)
{
    QObject::connect(slider, &QSlider::valueChanged, spin, [spin](int v) {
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
