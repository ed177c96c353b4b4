// The inspector panel of a text clip: the overlay's text, font size, border and colour.

#include "widgets/inspector_dock.h"

#include "model/project.h"
#include "widgets/inspector_helpers.h"

#include <QColor>
#include <QColorDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vesk::editor {

void InspectorDock::rebuild_for_text(int index)
{
    if (!begin_clip_panel(index))
        return;
    // Each callback captures this serial, so once another panel replaces this one panel_clip
    // returns null and the old callback does nothing.
    const int serial = panel_serial;
    // Used only while building; the callbacks look the clip up again through panel_clip, because
    // the project's clips may change after this.
    const ClipTextOverlay& overlay = project->clips[static_cast<size_t>(index)].text_overlay;

    auto* group = new QGroupBox(QStringLiteral("Text"), container);
    auto* box = new QVBoxLayout(group);

    auto* text = new QLineEdit(QString::fromStdString(overlay.text), group);
    connect(text, &QLineEdit::editingFinished, this, [this, serial, index, text] {
        const ProjectClip* c = panel_clip(serial, index);
        const std::string value = text->text().toStdString();
        // Runs before the early return, so the line edit treats its current text as settled even
        // when no command is pushed.
        commit_text(text);
        // An unchanged text, or a panel that is no longer live, pushes no undo command.
        if (!c || c->text_overlay.text == value)
            return;
        apply_clip_edit(
            index, [&](ProjectClip& x) { x.text_overlay.text = value; },
            QStringLiteral("Edit Text"));
    });
    follow_text(text, [this, serial, index]() -> std::optional<QString> {
        if (const ProjectClip* c = panel_clip(serial, index))
            return QString::fromStdString(c->text_overlay.text);
        return std::nullopt;
    });
    box->addWidget(text);

    // An integer field row that commits only a value other than the one it shows for
    // the model's current value.
    auto int_row = [&](const QString& caption, int min, int max, int ClipTextOverlay::*field,
                       const QString& label) {
        auto commit = [this, serial, index, min, max, field, label](int v) {
            const ProjectClip* c = panel_clip(serial, index);
            // Compares with the model value as the row shows it, clamped, so committing the shown
            // value adds no undo step; a stored font size of 300 shows 200, and committing 200
            // pushes nothing.
            if (!c || shown_row_value(c->text_overlay.*field, false, min, max) == v)
                return;
            apply_clip_edit(
                index, [&](ProjectClip& x) { x.text_overlay.*field = v; }, label);
        };
        // No change or keyframe callback is given, so the row only commits; its start value is the
        // field clamped into the row's range.
        QWidget* row = add_slider_row(group, caption, min, max,
                                      shown_row_value(overlay.*field, false, min, max), nullptr,
                                      commit, nullptr);
        follow_row(row, [this, serial, index, min, max, field]() -> std::optional<int> {
            const ProjectClip* c = panel_clip(serial, index);
            if (!c)
                return std::nullopt;
            return shown_row_value(c->text_overlay.*field, false, min, max);
        });
        box->addWidget(row);
    };
    int_row(QStringLiteral("Font size"), 8, 200, &ClipTextOverlay::font_size,
            QStringLiteral("Edit Font Size"));
    int_row(QStringLiteral("Border w"), 0, 20, &ClipTextOverlay::border_w,
            QStringLiteral("Edit Border"));

    auto* color_row = new QWidget(group);
    auto* color_box = new QHBoxLayout(color_row);
    color_box->setContentsMargins(0, 0, 0, 0);
    auto* color_label = new QLabel(color_row);
    color_label->setTextFormat(Qt::PlainText);
    color_label->setText(QString::fromStdString(overlay.color_hex));
    color_box->addWidget(color_label, 1);
    auto* pick = new QPushButton(QStringLiteral("Color..."), color_row);
    color_box->addWidget(pick);
    connect(pick, &QPushButton::clicked, this, [this, serial, index, color_label] {
        // The dialog opens on the colour the label shows, which the follower below keeps in step
        // with the model.
        const QColor initial(color_label->text());
        const QColor chosen = QColorDialog::getColor(initial, this, QStringLiteral("Text color"));
        // A cancelled dialog returns an invalid colour, and then nothing changes.
        if (!chosen.isValid() || !panel_clip(serial, index))
            return;
        // QColor::name gives the #rrggbb form, which is what the model stores and the label shows.
        const QString name = chosen.name();
        apply_clip_edit(
            index, [&](ProjectClip& x) { x.text_overlay.color_hex = name.toStdString(); },
            QStringLiteral("Set Text Color"));
        color_label->setText(name);
    });
    follow([this, serial, index, color_label] {
        if (const ProjectClip* c = panel_clip(serial, index))
            color_label->setText(QString::fromStdString(c->text_overlay.color_hex));
    });
    box->addWidget(color_row);

    layout->addWidget(group);
    // The stretch keeps the group at the top of the dock rather than spread over its height.
    layout->addStretch(1);
}

} // namespace vesk::editor
