/*
 * Builds a scrollable, two-column form over the editor settings and fills it from the process-wide
 * EditorSettings record. OK copies every widget back into that record, saves it and emits
 * settingsChanged. build_ui must run before load, because load writes into the widgets that
 * build_ui creates. The Browse and Clear recent buttons touch only widgets, so Cancel discards
 * their effect along with everything else.
 */
#include "window/editor_settings_dialog.h"

#include "model/editor_settings.h"
#include "widgets/no_wheel_widgets.h"
#include "widgets/plain_text.h"
#include "widgets/text_fit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace vesk::editor {

namespace {

// One theme combo entry: shown is the label, data the string stored as theme_variant; a null label
// inserts a separator instead of an item.
struct ThemeItem
{
    const char* shown; // nullptr: a separator
    const char* data;
};

constexpr ThemeItem theme_items[] = {
    {"Follow OBS theme", ""},
    {"Default (Purple)", "Default"},
    {"Crimson", "Crimson"},
    {"Cyan", "Cyan"},
    {"Emerald", "Emerald"},
    {"Amber", "Amber"},
    {nullptr, nullptr},
    {"Purple Muted", "Purple_Muted"},
    {"Crimson Muted", "Crimson_Muted"},
    {"Cyan Muted", "Cyan_Muted"},
    {"Emerald Muted", "Emerald_Muted"},
    {"Amber Muted", "Amber_Muted"},
    {nullptr, nullptr},
    {"Mono", "Mono"},
    {"Rainbow", "Rainbow"},
};

// The form layout is owned by the group and handed back through the out parameter, while the group
// is returned so that the new rows' widgets can be parented to it.
QGroupBox* add_group(QWidget* parent, QVBoxLayout* layout, const QString& title, QFormLayout** form)
{
    auto* group = new QGroupBox(title, parent);
    *form = new QFormLayout(group);
    layout->addWidget(group);
    return group;
}

// At least as wide as its placeholder text, so the hint it gives is read whole.
void fit_placeholder(QLineEdit* edit)
{
    // Only ever raises the minimum width, never lowers one already set.
    if (!edit->placeholderText().isEmpty())
        edit->setMinimumWidth(
            std::max(edit->minimumWidth(), line_edit_width_for(edit, edit->placeholderText())));
}

} // namespace

EditorSettingsDialog::EditorSettingsDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Editor Settings"));
    resize(920, 560);
    build_ui();
    // Loads from the live record, so reopening the dialog shows the current settings, including
    // changes made outside it.
    load(EditorSettings::instance());
}

void EditorSettingsDialog::build_ui()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Two columns of groups: in one, the dialog needs more height than a 1280x800 screen
    // leaves it, and the lower groups sit behind a scroll bar.
    auto* content = new QWidget(scroll);
    auto* columns = new QHBoxLayout(content);
    columns->setContentsMargins(16, 16, 16, 16);
    columns->setSpacing(16);
    auto* left = new QVBoxLayout;
    left->setSpacing(10);
    auto* right = new QVBoxLayout;
    right->setSpacing(10);
    columns->addLayout(left, 1);
    columns->addLayout(right, 1);
    // The column that receives the next groups; it switches to the right column once the left one
    // is full.
    QVBoxLayout* layout = left;

    QFormLayout* form = nullptr;
    QGroupBox* g = add_group(content, layout, QStringLiteral("Save / output"), &form);
    auto* dir_row = new QHBoxLayout;
    output_dir_edit = new QLineEdit(g);
    output_dir_edit->setPlaceholderText(QStringLiteral("(empty = sibling folder of source clip)"));
    browse_button = new QPushButton(QStringLiteral("Browse"), g);
    dir_row->addWidget(output_dir_edit, 1);
    dir_row->addWidget(browse_button);
    form->addRow(QStringLiteral("Default output dir"), dir_row);
    template_edit = new QLineEdit(g);
    template_edit->setPlaceholderText(QStringLiteral("%NAME %m.%d %H-%M-%S"));
    form->addRow(QStringLiteral("Default filename template"), template_edit);
    open_folder_box = new QCheckBox(QStringLiteral("Open folder after save"), g);
    form->addRow(QString(), open_folder_box);
    upload_box = new QCheckBox(QStringLiteral("Upload to Discord/clips host after save"), g);
    form->addRow(QString(), upload_box);

    g = add_group(content, layout, QStringLiteral("Trim defaults"), &form);
    trim_mode_combo = new QComboBox(g);
    // The item data matches the position, and load and apply_to store the position, so the order
    // of these two items is the saved value.
    trim_mode_combo->addItem(QStringLiteral("Precise (re-encode, frame-accurate)"), 0);
    trim_mode_combo->addItem(QStringLiteral("Keyframe (stream-copy at IDR)"), 1);
    form->addRow(QStringLiteral("Default trim mode"), trim_mode_combo);
    snap_box = new QCheckBox(QStringLiteral("Snap handles to keyframes"), g);
    form->addRow(QString(), snap_box);
    faststart_box = new QCheckBox(QStringLiteral("Faststart re-mux MP4 (Discord inline embed)"), g);
    form->addRow(QString(), faststart_box);
    codec_preset_edit = new QLineEdit(g);
    codec_preset_edit->setPlaceholderText(
        QStringLiteral("(empty = ffmpeg default \u2014 e.g. \"-crf 18 -preset slow\")"));
    form->addRow(QStringLiteral("Default codec preset"), codec_preset_edit);

    g = add_group(content, layout, QStringLiteral("Playback"), &form);
    auto* volume_row = new QHBoxLayout;
    volume_slider = new NoWheelSlider(Qt::Horizontal, g);
    volume_slider->setRange(0, 100);
    volume_spin = new NoWheelSpinBox(g);
    volume_spin->setRange(0, 100);
    volume_spin->setSuffix(QStringLiteral("%"));
    volume_spin->setFixedWidth(60);
    volume_row->addWidget(volume_slider, 1);
    volume_row->addWidget(volume_spin);
    // Linked both ways so that slider and spin box always show the same volume.
    link_slider_to_spin(volume_slider, volume_spin);
    link_spin_to_slider(volume_spin, volume_slider);
    form->addRow(QStringLiteral("Default volume"), volume_row);
    muted_box = new QCheckBox(QStringLiteral("Start muted"), g);
    form->addRow(QString(), muted_box);
    speed_spin = new QDoubleSpinBox(g);
    // Loaded speeds outside 0.1 to 4.0 are clamped, e.g. 5.0 is shown, and then saved on OK, as
    // 4.0.
    speed_spin->setRange(0.1, 4.0);
    speed_spin->setSingleStep(0.1);
    speed_spin->setDecimals(2);
    form->addRow(QStringLiteral("Default playback speed"), speed_spin);

    // The stretch keeps the left column's groups at the top when the right column is taller.
    left->addStretch(1);
    layout = right;
    g = add_group(content, layout, QStringLiteral("Appearance"), &form);
    theme_combo = new QComboBox(g);
    // insertSeparator at count() appends, so separators land between the groups in table order.
    for (const ThemeItem& t : theme_items) {
        if (!t.shown)
            theme_combo->insertSeparator(theme_combo->count());
        else
            theme_combo->addItem(QString::fromUtf8(t.shown), QString::fromUtf8(t.data));
    }
    form->addRow(QStringLiteral("Theme variant"), theme_combo);
    waveform_box = new QCheckBox(QStringLiteral("Show audio waveform overlay"), g);
    form->addRow(QString(), waveform_box);
    pending_strip_box = new QCheckBox(QStringLiteral("Show pending-clips strip"), g);
    form->addRow(QString(), pending_strip_box);

    g = add_group(content, layout, QStringLiteral("Project / NLE"), &form);
    autosave_box = new QCheckBox(QStringLiteral("Auto-save project"), g);
    form->addRow(QString(), autosave_box);
    interval_spin = new QSpinBox(g);
    // The interval is clamped to between 5 seconds and one hour, e.g. a stored 2 becomes 5 when
    // saved.
    interval_spin->setRange(5, 3600);
    interval_spin->setSuffix(QStringLiteral(" s"));
    form->addRow(QStringLiteral("Auto-save interval"), interval_spin);
    recent_list = new QListWidget(g);
    recent_list->setMaximumHeight(120);
    form->addRow(QStringLiteral("Recent projects"), recent_list);
    clear_recent_button = new QPushButton(QStringLiteral("Clear recent"), g);
    form->addRow(QString(), clear_recent_button);
    cap_spin = new QSpinBox(g);
    // The cap is only edited here; the dialog does not trim the list itself to it.
    cap_spin->setRange(1, 50);
    form->addRow(QStringLiteral("Recent projects cap"), cap_spin);

    g = add_group(content, layout, QStringLiteral("Misc"), &form);
    updates_box = new QCheckBox(QStringLiteral("Check for updates on start"), g);
    form->addRow(QString(), updates_box);

    layout->addStretch(1);
    // findChildren searches recursively, so every line edit in every group is widened before the
    // width below is measured.
    for (QLineEdit* edit : content->findChildren<QLineEdit*>())
        fit_placeholder(edit);
    scroll->setWidget(content);
    // As wide as the fields' hints need, so that only the height ever scrolls (a
    // horizontal bar would also take the room the lowest group needs).
    scroll->setMinimumWidth(content->minimumSizeHint().width() +
                            scroll->verticalScrollBar()->sizeHint().width());
    outer->addWidget(scroll, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // Enter in any field then triggers OK, which saves.
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    buttons->setContentsMargins(16, 8, 16, 16);
    outer->addWidget(buttons);

    connect(browse_button, &QPushButton::clicked, this,
            &EditorSettingsDialog::on_browse_output_dir);
    connect(clear_recent_button, &QPushButton::clicked, this,
            &EditorSettingsDialog::on_clear_recent);
    // Accepted goes to on_ok rather than straight to accept, because on_ok is the only place the
    // record is written and saved.
    connect(buttons, &QDialogButtonBox::accepted, this, &EditorSettingsDialog::on_ok);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void EditorSettingsDialog::load(const EditorSettings& s)
{
    output_dir_edit->setText(s.default_output_dir);
    template_edit->setText(s.default_filename_template);
    open_folder_box->setChecked(s.open_folder_after_save);
    upload_box->setChecked(s.upload_after_save);
    // The stored mode is used as a combo position, 0 for precise and 1 for keyframe.
    trim_mode_combo->setCurrentIndex(s.trim_mode_default);
    snap_box->setChecked(s.snap_to_keyframes);
    faststart_box->setChecked(s.faststart_remux);
    codec_preset_edit->setText(s.default_codec_preset);
    volume_slider->setValue(s.volume_pct);
    // The link follows only real changes: a clamped value equal to the slider's current one
    // would leave the spin box behind.
    volume_spin->setValue(volume_slider->value());
    muted_box->setChecked(s.audio_muted);
    speed_spin->setValue(s.default_speed);
    // Exact, case-sensitive match on the stored variant; an unknown variant shows the first entry,
    // and saving then stores that entry's data.
    int theme = theme_combo->findData(s.theme_variant, Qt::UserRole,
                                      Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (theme < 0)
        theme = 0;
    theme_combo->setCurrentIndex(theme);
    waveform_box->setChecked(s.show_waveform);
    pending_strip_box->setChecked(s.show_pending_strip);
    autosave_box->setChecked(s.autosave_project);
    interval_spin->setValue(s.autosave_interval_s);
    // Cleared first so that loading twice does not list the projects twice.
    recent_list->clear();
    recent_list->addItems(s.recent_projects);
    cap_spin->setValue(s.recent_projects_cap);
    updates_box->setChecked(s.check_updates_on_start);
}

void EditorSettingsDialog::apply_to(EditorSettings& s) const
{
    s.default_output_dir = output_dir_edit->text();
    s.default_filename_template = template_edit->text();
    s.open_folder_after_save = open_folder_box->isChecked();
    s.upload_after_save = upload_box->isChecked();
    s.trim_mode_default = trim_mode_combo->currentIndex();
    s.snap_to_keyframes = snap_box->isChecked();
    s.faststart_remux = faststart_box->isChecked();
    s.default_codec_preset = codec_preset_edit->text();
    // The slider is the one read back; the spin box only mirrors it.
    s.volume_pct = volume_slider->value();
    s.audio_muted = muted_box->isChecked();
    s.default_speed = speed_spin->value();
    s.theme_variant = theme_combo->currentData().toString();
    s.show_waveform = waveform_box->isChecked();
    s.show_pending_strip = pending_strip_box->isChecked();
    s.autosave_project = autosave_box->isChecked();
    s.autosave_interval_s = interval_spin->value();
    // The list is rewritten in the shown order; after Clear recent it is saved empty.
    s.recent_projects.clear();
    for (int i = 0; i < recent_list->count(); ++i)
        s.recent_projects << recent_list->item(i)->text();
    s.recent_projects_cap = cap_spin->value();
    s.check_updates_on_start = updates_box->isChecked();
}

void EditorSettingsDialog::on_ok()
{
    // A reference to the live record, so apply_to changes the settings the whole editor reads,
    // before the save is even tried.
    EditorSettings& settings = EditorSettings::instance();
    apply_to(settings);
    // The record keeps the new values either way; the next successful save writes them.
    QString error;
    if (!save_editor_settings(settings, &error))
        show_plain_message(this, QMessageBox::Warning, QStringLiteral("Editor Settings"),
                           QStringLiteral("Editor settings could not be saved: %1").arg(error));
    // Emitted even after a failed save, since the in-memory settings changed either way.
    Q_EMIT settingsChanged();
    accept();
}

void EditorSettingsDialog::on_browse_output_dir()
{
    // The chooser opens at the current text, so a field that already names a folder starts there.
    const QString dir =
        QFileDialog::getExistingDirectory(this, QStringLiteral("Default output directory"),
                                          output_dir_edit->text(), QFileDialog::ShowDirsOnly);
    // An empty result means the chooser was cancelled, so the field keeps its text.
    if (!dir.isEmpty())
        output_dir_edit->setText(dir);
}

void EditorSettingsDialog::on_clear_recent()
{
    // Only the shown list is emptied; the record loses its entries on OK.
    recent_list->clear();
}

} // namespace vesk::editor
