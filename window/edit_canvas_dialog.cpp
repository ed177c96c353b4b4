/*
 * Builds a form for the canvas width, height, frame rate and background colour. When a project is
 * given, the form starts from that project's values; otherwise it starts from 1920x1080 at 30 fps
 * on black. The preset combo, the match-clip button and the colour picker only rewrite the widgets
 * and the stored colour. The accessors read those values back once the dialog is closed.
 */
#include "window/edit_canvas_dialog.h"

#include "model/project.h"

#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace vesk::editor {

EditCanvasDialog::EditCanvasDialog(Project* project_, QWidget* parent)
    : QDialog(parent), project(project_)
{
    setWindowTitle(QStringLiteral("Edit Canvas"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    layout->addLayout(form);

    preset_combo = new QComboBox(this);
    for (const CanvasPreset& p : canvas_presets)
        preset_combo->addItem(QString::fromUtf8(p.name));
    // Index 0 is "Custom", whose zero width makes apply_preset a no-op, so the dialog opens
    // showing the project's values rather than a preset's.
    preset_combo->setCurrentIndex(0);
    form->addRow(QStringLiteral("Preset"), preset_combo);

    width_spin = new QSpinBox(this);
    // Values outside the range are clamped on display and read back clamped, e.g. a project width
    // of 8000 comes back as 7680; the step of 2 only affects the arrows, so typed odd sizes
    // remain.
    width_spin->setRange(16, 7680);
    width_spin->setSingleStep(2);
    width_spin->setSuffix(QStringLiteral(" px"));
    width_spin->setValue(project ? project->canvas_w : 1920);
    form->addRow(QStringLiteral("Width"), width_spin);

    height_spin = new QSpinBox(this);
    height_spin->setRange(16, 4320);
    height_spin->setSingleStep(2);
    height_spin->setSuffix(QStringLiteral(" px"));
    height_spin->setValue(project ? project->canvas_h : 1080);
    form->addRow(QStringLiteral("Height"), height_spin);

    fps_spin = new QDoubleSpinBox(this);
    fps_spin->setRange(1.0, 240.0);
    fps_spin->setDecimals(3);
    fps_spin->setSingleStep(1.0);
    fps_spin->setSuffix(QStringLiteral(" fps"));
    fps_spin->setValue(project ? project->canvas_fps : 30.0);
    form->addRow(QStringLiteral("Frame rate"), fps_spin);

    // A colour name QColor cannot parse falls back to black, so colour is valid from here on.
    colour =
        QColor(project ? QString::fromStdString(project->canvas_color) : QStringLiteral("black"));
    if (!colour.isValid())
        colour = QColor(Qt::black);

    auto* colour_row = new QHBoxLayout;
    swatch = new QLabel(this);
    swatch->setObjectName(QStringLiteral("canvasSwatch"));
    swatch->setFixedSize(24, 24);
    swatch->setFrameStyle(QFrame::Box | QFrame::Plain);
    pick_button = new QPushButton(QStringLiteral("Pick\u2026"), this);
    colour_row->addWidget(swatch, 0);
    colour_row->addWidget(pick_button, 1);
    form->addRow(QStringLiteral("Background color"), colour_row);
    // Needs colour set first, since the swatch is painted from it.
    update_swatch();

    match_button = new QPushButton(QStringLiteral("Match first imported clip"), this);
    layout->addWidget(match_button);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);

    // Connected only now, so that filling the widgets above triggers nothing.
    connect(pick_button, &QPushButton::clicked, this, &EditCanvasDialog::pick_background);
    connect(match_button, &QPushButton::clicked, this, &EditCanvasDialog::match_first_clip);
    connect(preset_combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &EditCanvasDialog::apply_preset);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

int EditCanvasDialog::canvas_width() const
{
    return width_spin->value();
}

int EditCanvasDialog::canvas_height() const
{
    return height_spin->value();
}

double EditCanvasDialog::fps() const
{
    return fps_spin->value();
}

QString EditCanvasDialog::color_name() const
{
    return colour.isValid() ? colour.name() : QStringLiteral("black");
}

void EditCanvasDialog::apply_preset(int index)
{
    // currentIndexChanged can report -1 when the combo has no current item, so indexes are
    // bounds-checked against the preset table.
    if (index < 0 || index >= canvas_preset_count)
        return;
    const CanvasPreset& p = canvas_presets[index];
    // The "Custom" entry carries no size and leaves the fields as they are.
    if (p.width == 0)
        return;
    width_spin->setValue(p.width);
    height_spin->setValue(p.height);
    fps_spin->setValue(p.fps);
}

void EditCanvasDialog::match_first_clip()
{
    if (!project)
        return;
    // Takes the first video clip with a positive probed size; audio clips and clips that were
    // never probed are skipped, and a clip with no known rate keeps the current frame rate.
    for (const ProjectClip& c : project->clips) {
        if (c.kind != ClipKindVideo || c.src_w <= 0 || c.src_h <= 0)
            continue;
        width_spin->setValue(c.src_w);
        height_spin->setValue(c.src_h);
        if (c.src_fps > 0.0)
            fps_spin->setValue(c.src_fps);
        // Back to "Custom": if the combo held a preset, this fires apply_preset(0), which sets
        // nothing, so the matched values stay.
        preset_combo->setCurrentIndex(0);
        return;
    }
}

void EditCanvasDialog::pick_background()
{
    // A cancelled colour dialog returns an invalid colour, which keeps the old one.
    const QColor chosen = QColorDialog::getColor(colour, this, QStringLiteral("Canvas background"));
    if (!chosen.isValid())
        return;
    colour = chosen;
    update_swatch();
}

void EditCanvasDialog::update_swatch()
{
    // The colour goes in through a style sheet so that it overrides the widget style's own
    // background.
    swatch->setStyleSheet(
        QStringLiteral("background:%1;border:1px solid palette(mid);").arg(colour.name()));
}

} // namespace vesk::editor
