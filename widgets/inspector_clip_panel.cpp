// The inspector panel of a video clip: source, transform, effects, colour grading and
// the incoming transition.

#include "widgets/inspector_dock.h"

#include "model/paths.h"
#include "model/project.h"
#include "widgets/inspector_helpers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace vesk::editor {

namespace {

// One numeric row of the clip panel: what it shows, what a commit writes and, when the
// parameter is animated, which keyframe map its "K" button writes.
struct ClipRow
{
    const char* caption;
    // With max, the range of both the slider and the spin box, and also passed to shown_row_value.
    int min;
    int max;
    // Set for the rows captioned x100 and for the Gamma and Gain rows; passed with every model
    // value to shown_row_value and with each committed integer to committed_field.
    bool times_100;
    // Plain function pointers, so the captureless lambdas from VESK_FIELD convert to them and the
    // tables can be constant arrays.
    double (*get)(const ProjectClip&);
    void (*set)(ProjectClip&, double);
    const char* commit_label;
    // Null for rows without a K button; add_row then leaves the keyframe callback empty and
    // add_slider_row adds no button.
    KeyframeMap* (*keyframes)(ProjectClip&);
    const char* keyframe_label;
};

// Expands to two comma-separated lambdas, filling get and set in member order; the getter widens
// the field to double.
#define VESK_FIELD(path)                                                                           \
    [](const ProjectClip& c) -> double { return c.path; },                                         \
        [](ProjectClip& c, double v) { c.path = v; }
// Like VESK_FIELD, but the setter truncates the double with static_cast<int>, for fields written
// as integers.
#define VESK_INT_FIELD(path)                                                                       \
    [](const ProjectClip& c) -> double { return c.path; },                                         \
        [](ProjectClip& c, double v) { c.path = static_cast<int>(v); }
// Returns the address of the map inside the clip it is given, so a keyframe edit lands in the copy
// that apply_clip_edit mutates.
#define VESK_MAP(path) [](ProjectClip& c) -> KeyframeMap* { return &c.path; }

// Display order of the Transform group. Opacity has no K button; its keyframes are added and
// cleared by the keyframe row built after this table.
const ClipRow kTransformRows[] = {
    {"Pos X (px)", -1920, 1920, false, VESK_FIELD(transform.pos_x), "Edit Position X",
     VESK_MAP(transform.pos_x_keyframes), "Add Pos X Keyframe"},
    {"Pos Y (px)", -1080, 1080, false, VESK_FIELD(transform.pos_y), "Edit Position Y",
     VESK_MAP(transform.pos_y_keyframes), "Add Pos Y Keyframe"},
    {"Scale X x100", 1, 400, true, VESK_FIELD(transform.scale_x), "Edit Scale X",
     VESK_MAP(transform.scale_x_keyframes), "Add Scale X Keyframe"},
    {"Scale Y x100", 1, 400, true, VESK_FIELD(transform.scale_y), "Edit Scale Y",
     VESK_MAP(transform.scale_y_keyframes), "Add Scale Y Keyframe"},
    {"Rotation (deg)", -180, 180, false, VESK_FIELD(transform.rotation_deg), "Edit Rotation",
     VESK_MAP(transform.rotation_keyframes), "Add Rotation Keyframe"},
    {"Opacity x100", 0, 100, true, VESK_FIELD(transform.opacity), "Edit Opacity", nullptr, nullptr},
};

// Kept out of kTransformRows so that it is added after the opacity keyframe row.
const ClipRow kZOrderRow = {"Z-order", -10,     10,     false, VESK_INT_FIELD(transform.z_order),
                            "Edit Z",  nullptr, nullptr};

const ClipRow kEffectRows[] = {
    {"Brightness x100", -100, 100, true, VESK_FIELD(effects.brightness), "Edit Brightness",
     VESK_MAP(effects.brightness_keyframes), "Add Brightness Keyframe"},
    {"Contrast x100", 0, 200, true, VESK_FIELD(effects.contrast), "Edit Contrast",
     VESK_MAP(effects.contrast_keyframes), "Add Contrast Keyframe"},
    {"Saturation x100", 0, 300, true, VESK_FIELD(effects.saturation), "Edit Saturation",
     VESK_MAP(effects.saturation_keyframes), "Add Saturation Keyframe"},
    {"Scale H (px)", 0, 2160, false, VESK_INT_FIELD(effects.scale_h), "Edit Scale H", nullptr,
     nullptr},
};

// A heading label followed by its rows. rows has room for three and row_count says how many are
// filled; the single-row Temperature and Tint groups leave the rest value-initialised and unread.
struct GradingGroup
{
    const char* heading;
    ClipRow rows[3];
    int row_count;
};

// Lift and Temperature/Tint rows keep times_100 false. Gamma and Gain rows set it with the range
// 10..400, matching their 0.10x..4.00x headings.
const GradingGroup kGradingGroups[] = {
    {"Lift  (-100 .. +100)",
     {{"  R", -100, 100, false, VESK_FIELD(effects.lift_r), "Edit Lift R",
       VESK_MAP(effects.lift_r_keyframes), "Add Lift R Keyframe"},
      {"  G", -100, 100, false, VESK_FIELD(effects.lift_g), "Edit Lift G",
       VESK_MAP(effects.lift_g_keyframes), "Add Lift G Keyframe"},
      {"  B", -100, 100, false, VESK_FIELD(effects.lift_b), "Edit Lift B",
       VESK_MAP(effects.lift_b_keyframes), "Add Lift B Keyframe"}},
     3},
    {"Gamma  (0.10x .. 4.00x)",
     {{"  R", 10, 400, true, VESK_FIELD(effects.gamma_r), "Edit Gamma R",
       VESK_MAP(effects.gamma_r_keyframes), "Add Gamma R Keyframe"},
      {"  G", 10, 400, true, VESK_FIELD(effects.gamma_g), "Edit Gamma G",
       VESK_MAP(effects.gamma_g_keyframes), "Add Gamma G Keyframe"},
      {"  B", 10, 400, true, VESK_FIELD(effects.gamma_b), "Edit Gamma B",
       VESK_MAP(effects.gamma_b_keyframes), "Add Gamma B Keyframe"}},
     3},
    {"Gain  (0.10x .. 4.00x)",
     {{"  R", 10, 400, true, VESK_FIELD(effects.gain_r), "Edit Gain R",
       VESK_MAP(effects.gain_r_keyframes), "Add Gain R Keyframe"},
      {"  G", 10, 400, true, VESK_FIELD(effects.gain_g), "Edit Gain G",
       VESK_MAP(effects.gain_g_keyframes), "Add Gain G Keyframe"},
      {"  B", 10, 400, true, VESK_FIELD(effects.gain_b), "Edit Gain B",
       VESK_MAP(effects.gain_b_keyframes), "Add Gain B Keyframe"}},
     3},
    {"Temperature  (-100 cool .. +100 warm)",
     {{"  Temp", -100, 100, false, VESK_FIELD(effects.temperature), "Edit Temperature",
       VESK_MAP(effects.temperature_keyframes), "Add Temperature Keyframe"}},
     1},
    {"Tint  (-100 magenta .. +100 green)",
     {{"  Tint", -100, 100, false, VESK_FIELD(effects.tint), "Edit Tint",
       VESK_MAP(effects.tint_keyframes), "Add Tint Keyframe"}},
     1},
};

// Same x100 convention as the scale rows, with no keyframes; range 0..200.
const ClipRow kTransitionDurationRow = {
    "Duration x100s", 0, 200, true, VESK_FIELD(transition_dur), "Edit Trans Dur", nullptr, nullptr};

#undef VESK_FIELD
#undef VESK_INT_FIELD
#undef VESK_MAP

// PlainText keeps a file name that happens to look like markup from being rendered as rich text.
QLabel* plain_label(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

// Hands the group's layout back through box, so the caller adds rows to box and the group to the
// panel layout.
QGroupBox* new_group(const QString& title, QWidget* parent, QVBoxLayout** box)
{
    auto* group = new QGroupBox(title, parent);
    *box = new QVBoxLayout(group);
    return group;
}

} // namespace

void InspectorDock::rebuild_for_video(int index)
{
    // begin_clip_panel clears the old panel and records the clip count, kind and source for
    // check_panel_target; for an invalid index it leaves the panel empty and returns false.
    if (!begin_clip_panel(index))
        return;
    // Every handler below captures this serial. clear_panel bumps panel_serial, so panel_clip
    // returns null for handlers of a replaced panel and they do nothing.
    const int serial = panel_serial;
    // Read only while building; handlers look the clip up again through panel_clip because the
    // project's clip vector may change between events.
    const ProjectClip& clip = project->clips[static_cast<size_t>(index)];

    // A numeric row bound to one field of the clip. It commits only a value that
    // differs from what the row shows for the model's current value, so leaving a
    // spin box or releasing an untouched slider writes nothing.
    auto add_row = [&](QWidget* group, QVBoxLayout* box, const ClipRow& r) {
        // r is copied into the lambda. apply_clip_edit copies the clip, runs the setter on the
        // copy and hands it to replace_clip with commit_label as the undo text.
        auto commit = [this, serial, index, r](int v) {
            const ProjectClip* c = panel_clip(serial, index);
            if (!c || shown_row_value(r.get(*c), r.times_100, r.min, r.max) == v)
                return;
            apply_clip_edit(
                index, [&](ProjectClip& x) { r.set(x, committed_field(v, r.times_100)); },
                QString::fromLatin1(r.commit_label));
        };
        std::function<void(int)> keyframe;
        if (r.keyframes) {
            // Writes the row's current widget value at local_time, the scrub position relative to
            // the clip's timeline_start. A key already at that time is overwritten because the map
            // is indexed by t.
            keyframe = [this, serial, index, r](int v) {
                const ProjectClip* c = panel_clip(serial, index);
                if (!c)
                    return;
                const double t = local_time(*c);
                apply_clip_edit(
                    index,
                    [&](ProjectClip& x) { (*r.keyframes(x))[t] = committed_field(v, r.times_100); },
                    QString::fromLatin1(r.keyframe_label));
            };
        }
        // on_change is null: moving the slider or spin box only moves the widgets, and the model
        // changes on release or when editing finishes.
        QWidget* row = add_slider_row(group, QString::fromLatin1(r.caption), r.min, r.max,
                                      shown_row_value(r.get(clip), r.times_100, r.min, r.max),
                                      nullptr, commit, keyframe);
        // Re-shows the model value after undo or edits made elsewhere; show_row_value leaves the
        // row alone while the slider is held or an uncommitted value is showing.
        follow_row(row, [this, serial, index, r]() -> std::optional<int> {
            const ProjectClip* c = panel_clip(serial, index);
            if (!c)
                return std::nullopt;
            return shown_row_value(r.get(*c), r.times_100, r.min, r.max);
        });
        box->addWidget(row);
    };

    // Source
    {
        QVBoxLayout* box = nullptr;
        QGroupBox* group = new_group(QStringLiteral("Source"), container, &box);
        // A long file name must not widen the dock: the label takes the width it gets
        // and shows what fits.
        QLabel* source = plain_label(
            QStringLiteral("Source: %1").arg(to_qstring(clip.source.filename())), group);
        source->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        box->addWidget(source);
        // Duration is derived as t_out - t_in: in 1.25 and out 6.00 show Duration: 4.75 s.
        auto times_text = [](const ProjectClip& c) {
            return QStringLiteral("Duration: %1 s   In: %2   Out: %3")
                .arg(QString::number(c.t_out - c.t_in, 'f', 2), QString::number(c.t_in, 'f', 2),
                     QString::number(c.t_out, 'f', 2));
        };
        auto* times = new QLabel(times_text(clip), group);
        box->addWidget(times);
        // Refreshed on every project change, since trims made on the timeline change in and out
        // without rebuilding the panel.
        follow([this, serial, index, times, times_text] {
            if (const ProjectClip* c = panel_clip(serial, index))
                times->setText(times_text(*c));
        });

        auto* name_row = new QWidget(group);
        auto* name_box = new QVBoxLayout(name_row);
        name_box->setContentsMargins(0, 0, 0, 0);
        name_box->addWidget(
            new QLabel(QStringLiteral("File name (Export Single Clip):"), name_row));
        auto* name_edit = new QLineEdit(QString::fromStdString(clip.label), name_row);
        name_box->addWidget(name_edit);
        // The clip is looked up before commit_text records the typed text as shown, so the
        // follower run by the rename's change notification finds no pending edit. An unchanged
        // label writes nothing.
        connect(name_edit, &QLineEdit::editingFinished, this, [this, serial, index, name_edit] {
            const ProjectClip* c = panel_clip(serial, index);
            const std::string text = name_edit->text().toStdString();
            commit_text(name_edit);
            if (!c || c->label == text)
                return;
            apply_clip_edit(
                index, [&](ProjectClip& x) { x.label = text; }, QStringLiteral("Rename Clip"));
        });
        // Updates the edit to the model's label only while the user has no uncommitted text in it.
        follow_text(name_edit, [this, serial, index]() -> std::optional<QString> {
            if (const ProjectClip* c = panel_clip(serial, index))
                return QString::fromStdString(c->label);
            return std::nullopt;
        });
        box->addWidget(name_row);

        auto* trim_row = new QWidget(group);
        auto* trim_box = new QVBoxLayout(trim_row);
        trim_box->setContentsMargins(0, 0, 0, 0);
        trim_box->addWidget(
            new QLabel(QStringLiteral("Trim mode (Export Single Clip):"), trim_row));
        auto* trim = new QComboBox(trim_row);
        trim->addItem(QStringLiteral("Keyframe (stream copy, fast)"), int(TrimModeKeyframe));
        trim->addItem(QStringLiteral("Precise (re-encode, frame-accurate)"), int(TrimModePrecise));
        // Adding the first item already made it current, so a trim_mode not among the items shows
        // the Keyframe item.
        const int trim_item = trim->findData(clip.trim_mode);
        if (trim_item >= 0)
            trim->setCurrentIndex(trim_item);
        // The equality check keeps a selection of the mode the clip already has from adding an
        // undo entry.
        connect(trim, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                [this, serial, index, trim](int) {
                    const ProjectClip* c = panel_clip(serial, index);
                    const int mode = trim->currentData().toInt();
                    if (!c || c->trim_mode == mode)
                        return;
                    apply_clip_edit(
                        index, [&](ProjectClip& x) { x.trim_mode = mode; },
                        QStringLiteral("Set Trim Mode"));
                });
        // The blocker keeps this update of the combo from reaching the handler above and recording
        // an edit.
        follow([this, serial, index, trim] {
            if (const ProjectClip* c = panel_clip(serial, index)) {
                const QSignalBlocker block(trim);
                const int item = trim->findData(c->trim_mode);
                if (item >= 0)
                    trim->setCurrentIndex(item);
            }
        });
        trim_box->addWidget(trim);
        box->addWidget(trim_row);
        layout->addWidget(group);
    }

    // Transform
    {
        QVBoxLayout* box = nullptr;
        QGroupBox* group = new_group(QStringLiteral("Transform"), container, &box);
        // Each row is added in table order beneath the group's heading.
        for (const ClipRow& r : kTransformRows)
            add_row(group, box, r);

        auto* kf_row = new QWidget(group);
        auto* kf_box = new QHBoxLayout(kf_row);
        kf_box->setContentsMargins(0, 0, 0, 0);
        // Counts opacity keyframes only; the K buttons of the other rows write to other maps.
        auto* kf_count = new QLabel(
            QStringLiteral("Keyframes: %1").arg(clip.effects.opacity_keyframes.size()), kf_row);
        kf_box->addWidget(kf_count);
        follow([this, serial, index, kf_count] {
            if (const ProjectClip* c = panel_clip(serial, index))
                kf_count->setText(
                    QStringLiteral("Keyframes: %1").arg(c->effects.opacity_keyframes.size()));
        });
        // Keys the clip's committed transform.opacity, not a value read from the Opacity row, so a
        // value that has not been committed yet is not keyed.
        auto* add_kf = new QPushButton(QStringLiteral("+ KF at scrub"), kf_row);
        connect(add_kf, &QPushButton::clicked, this, [this, serial, index] {
            const ProjectClip* c = panel_clip(serial, index);
            if (!c)
                return;
            const double t = local_time(*c);
            apply_clip_edit(
                index,
                [&](ProjectClip& x) { x.effects.opacity_keyframes[t] = x.transform.opacity; },
                QStringLiteral("Add Opacity Keyframe"));
        });
        auto* clear_kf = new QPushButton(QStringLiteral("Clear KFs"), kf_row);
        connect(clear_kf, &QPushButton::clicked, this, [this, serial, index] {
            // Only the panel's liveness is checked; clearing an already empty map still goes
            // through apply_clip_edit.
            if (!panel_clip(serial, index))
                return;
            apply_clip_edit(
                index, [](ProjectClip& x) { x.effects.opacity_keyframes.clear(); },
                QStringLiteral("Clear Opacity Keyframes"));
        });
        kf_box->addWidget(add_kf);
        kf_box->addWidget(clear_kf);
        box->addWidget(kf_row);

        // Z-order comes after the opacity keyframe row.
        add_row(group, box, kZOrderRow);
        layout->addWidget(group);
    }

    // Effects
    {
        QVBoxLayout* box = nullptr;
        QGroupBox* group = new_group(QStringLiteral("Effects"), container, &box);
        for (const ClipRow& r : kEffectRows)
            add_row(group, box, r);

        auto* ken_burns = new QCheckBox(QStringLiteral("Ken Burns zoom"), group);
        ken_burns->setChecked(clip.effects.ken_burns);
        // The equality check skips the edit when the box already matches the clip.
        connect(ken_burns, &QCheckBox::toggled, this, [this, serial, index](bool on) {
            const ProjectClip* c = panel_clip(serial, index);
            if (!c || c->effects.ken_burns == on)
                return;
            apply_clip_edit(
                index, [on](ProjectClip& x) { x.effects.ken_burns = on; },
                QStringLiteral("Toggle Ken Burns"));
        });
        // Blocked so that showing the model's state does not go through toggled and record an
        // edit.
        follow([this, serial, index, ken_burns] {
            if (const ProjectClip* c = panel_clip(serial, index)) {
                const QSignalBlocker block(ken_burns);
                ken_burns->setChecked(c->effects.ken_burns);
            }
        });
        box->addWidget(ken_burns);

        auto* lut_row = new QWidget(group);
        auto* lut_box = new QHBoxLayout(lut_row);
        lut_box->setContentsMargins(0, 0, 0, 0);
        QLabel* lut_label = plain_label(clip.effects.lut_path.empty()
                                            ? QStringLiteral("(no LUT)")
                                            : to_qstring(clip.effects.lut_path.filename()),
                                        lut_row);
        lut_box->addWidget(lut_label, 1);
        auto* pick = new QPushButton(QStringLiteral("LUT..."), lut_row);
        auto* clear = new QPushButton(QStringLiteral("Clear"), lut_row);
        lut_box->addWidget(pick);
        lut_box->addWidget(clear);
        connect(pick, &QPushButton::clicked, this, [this, serial, index, lut_label] {
            // On Linux a filter "*.*" hides every name without a dot.
            const QString chosen =
                QFileDialog::getOpenFileName(this, QStringLiteral("Pick LUT"), QString(),
                                             QStringLiteral("Cube LUT (*.cube);;All (*)"));
            // A cancelled dialog returns empty. The modal dialog runs its own event loop, so the
            // panel may have been replaced meanwhile; liveness is checked only after it returns.
            if (chosen.isEmpty() || !panel_clip(serial, index))
                return;
            const std::filesystem::path lut = to_path(chosen);
            apply_clip_edit(
                index, [&](ProjectClip& x) { x.effects.lut_path = lut; },
                QStringLiteral("Set LUT"));
            // Set right away as well; the follower sets the same text from the model when the
            // change notification arrives.
            lut_label->setText(QFileInfo(chosen).fileName());
        });
        connect(clear, &QPushButton::clicked, this, [this, serial, index, lut_label] {
            if (!panel_clip(serial, index))
                return;
            apply_clip_edit(
                index, [](ProjectClip& x) { x.effects.lut_path.clear(); },
                QStringLiteral("Clear LUT"));
            lut_label->setText(QStringLiteral("(no LUT)"));
        });
        // Keeps the label on the model when the LUT changes through undo.
        follow([this, serial, index, lut_label] {
            if (const ProjectClip* c = panel_clip(serial, index))
                lut_label->setText(c->effects.lut_path.empty()
                                       ? QStringLiteral("(no LUT)")
                                       : to_qstring(c->effects.lut_path.filename()));
        });
        box->addWidget(lut_row);
        layout->addWidget(group);
    }

    // Color Grading
    {
        QVBoxLayout* box = nullptr;
        QGroupBox* group = new_group(QStringLiteral("Color Grading"), container, &box);
        // Each group adds its heading label, then its first row_count rows.
        for (const GradingGroup& g : kGradingGroups) {
            box->addWidget(new QLabel(QString::fromLatin1(g.heading), group));
            for (int i = 0; i < g.row_count; ++i)
                add_row(group, box, g.rows[i]);
        }
        layout->addWidget(group);
    }

    // Transition (in)
    {
        QVBoxLayout* box = nullptr;
        QGroupBox* group = new_group(QStringLiteral("Transition (in)"), container, &box);
        auto* transition = new QComboBox(group);
        // Each name's index is stored as its item data, so the item index and the transition_in
        // value coincide.
        const char* names[] = {"None", "Fade", "Dissolve", "Wipe"};
        for (int i = 0; i < 4; ++i)
            transition->addItem(QString::fromLatin1(names[i]), i);
        // A value outside the items (a hand-edited file) leaves no current item.
        transition->setCurrentIndex(
            clip.transition_in >= 0 && clip.transition_in < 4 ? clip.transition_in : -1);
        connect(transition, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                [this, serial, index, transition](int) {
                    const ProjectClip* c = panel_clip(serial, index);
                    // No current item means the clip holds a value outside the four, which is
                    // shown as nothing selected and is not written back.
                    if (!c || transition->currentIndex() < 0)
                        return;
                    const int kind = transition->currentData().toInt();
                    if (c->transition_in == kind)
                        return;
                    apply_clip_edit(
                        index, [&](ProjectClip& x) { x.transition_in = kind; },
                        QStringLiteral("Set Transition"));
                });
        // Blocked so that following the model never records a transition edit.
        follow([this, serial, index, transition] {
            if (const ProjectClip* c = panel_clip(serial, index)) {
                const QSignalBlocker block(transition);
                transition->setCurrentIndex(
                    c->transition_in >= 0 && c->transition_in < 4 ? c->transition_in : -1);
            }
        });
        box->addWidget(transition);
        add_row(group, box, kTransitionDurationRow);
        layout->addWidget(group);
    }

    // The stretch keeps the groups at the top when the dock is taller than the panel.
    layout->addStretch(1);
}

} // namespace vesk::editor
