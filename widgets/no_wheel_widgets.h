#pragma once
// A slider and a spin box that never take the mouse wheel: inside a scrolling panel the
// wheel scrolls the panel instead of changing whichever value lies under the pointer.
// Return or Enter on the focused slider commits its value as releasing its handle does
// (it emits sliderReleased), so a value set with the keyboard can be committed too.
// The link helpers keep a slider and a spin box showing the same value.

#include <QSlider>
#include <QSpinBox>

namespace vesk::editor {

class NoWheelSlider : public QSlider
{
public:
    NoWheelSlider(Qt::Orientation orientation, QWidget* parent);

protected:
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

class NoWheelSpinBox : public QSpinBox
{
public:
    explicit NoWheelSpinBox(QWidget* parent);

protected:
    void wheelEvent(QWheelEvent* event) override;
};

// Each value change of the slider sets the spin box, with the spin box's signals
// blocked; nothing else is called.
void link_slider_to_spin(QSlider* slider, QSpinBox* spin);
// Each value change of the spin box sets the slider, with the slider's signals blocked.
void link_spin_to_slider(QSpinBox* spin, QSlider* slider);

} // namespace vesk::editor
