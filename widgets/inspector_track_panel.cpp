// The inspector panel of a track: name, mute, solo, lock and row height.

#include "widgets/inspector_dock.h"

#include "model/project.h"
#include "widgets/inspector_helpers.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace vesk::editor {

void InspectorDock::rebuild_for_track(int index)
{
    if (!begin_track_panel(index))
        return;
    // Callbacks capture the serial so that, after another panel is built, panel_track returns null
    // and they do nothing.
    const int serial = panel_serial;
    const Track& track = project->tracks[static_cast<size_t>(index)];

    auto* group = new QGroupBox(QStringLiteral("Track"), container);
    auto* box = new QVBoxLayout(group);

    auto* name = new QLineEdit(QString::fromStdString(track.name), group);
    connect(name, &QLineEdit::editingFinished, this, [this, serial, index, name] {
        const Track* t = panel_track(serial, index);
        const std::string value = name->text().toStdString();
        // Called before the early return so the field counts its text as committed even when the
        // name is unchanged.
        commit_text(name);
        if (!t || t->name == value)
            return;
        apply_track_edit(
            index, [&](Track& x) { x.name = value; }, QStringLiteral("Rename Track"));
    });
    follow_text(name, [this, serial, index]() -> std::optional<QString> {
        if (const Track* t = panel_track(serial, index))
            return QString::fromStdString(t->name);
        return std::nullopt;
    });
    box->addWidget(name);

    auto flag = [&](const QString& caption, bool Track::*field, const QString& label) {
        auto* check = new QCheckBox(caption, group);
        check->setChecked(track.*field);
        // toggled fires for programmatic changes too; the equality check and the follower's signal
        // blocker keep a model refresh from pushing a command.
        connect(check, &QCheckBox::toggled, this, [this, serial, index, field, label](bool on) {
            const Track* t = panel_track(serial, index);
            if (!t || t->*field == on)
                return;
            apply_track_edit(
                index, [&](Track& x) { x.*field = on; }, label);
        });
        follow([this, serial, index, field, check] {
            if (const Track* t = panel_track(serial, index)) {
                // Blocks toggled while the model value is applied, so following the project never
                // calls apply_track_edit.
                const QSignalBlocker block(check);
                check->setChecked(t->*field);
            }
        });
        box->addWidget(check);
    };
    flag(QStringLiteral("Mute"), &Track::muted, QStringLiteral("Track Mute"));
    flag(QStringLiteral("Solo"), &Track::solo, QStringLiteral("Track Solo"));
    flag(QStringLiteral("Lock"), &Track::locked, QStringLiteral("Track Lock"));

    // The same bounds clamp the shown value, the start value and the comparison in commit_height,
    // so all three agree.
    constexpr int kMinHeight = 24;
    constexpr int kMaxHeight = 80;
    auto commit_height = [this, serial, index](int v) {
        const Track* t = panel_track(serial, index);
        // A stored height of 100 shows 80, so committing 80 pushes nothing; only a value different
        // from the shown one becomes an undo command.
        if (!t || shown_row_value(t->height_px, false, kMinHeight, kMaxHeight) == v)
            return;
        apply_track_edit(
            index, [v](Track& x) { x.height_px = v; }, QStringLiteral("Track Height"));
    };
    QWidget* height = add_slider_row(group, QStringLiteral("Row height"), kMinHeight, kMaxHeight,
                                  shown_row_value(track.height_px, false, kMinHeight, kMaxHeight),
                                  nullptr, commit_height, nullptr);
    follow_row(height, [this, serial, index]() -> std::optional<int> {
        const Track* t = panel_track(serial, index);
        if (!t)
            return std::nullopt;
        // Returning nullopt for a panel that is no longer live leaves the row as it is.
        return shown_row_value(t->height_px, false, kMinHeight, kMaxHeight);
    });
    box->addWidget(height);

    layout->addWidget(group);
    layout->addStretch(1);
}

} // namespace vesk::editor
