/*
 * Builds the plug-in's settings dialog: five tabs of widgets over the shared plugin settings
 * object. The constructor builds the widgets, fills them from the settings with load_values and
 * registers the dialog in a module-wide list. OK writes every widget back through store_values,
 * emits settingsChanged and accepts; Cancel leaves the settings untouched. The Aliases tab edits a
 * list of one-line text items, stored as the aliases_list array and merged with or written to JSON
 * files. close_settings_dialogs and destroy_settings_dialogs walk the registered dialogs so the
 * module can close or delete all of them.
 */
#include "obs_plugin/settings_dialog.h"

#include "model/paths.h"
#include "obs_plugin/alias_file.h"
#include "obs_plugin/dialog_colors.h"
#include "obs_plugin/plugin_settings.h"
#include "platform/process_list.h"
#include "widgets/plain_text.h"
#include "widgets/text_fit.h"

#include <obs.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace vesk::obs_bridge {

namespace {

// Filter shared by the two sound pickers; only files with these extensions are listed under it.
const char* const kAudioFilter = "Audio (*.wav *.mp3 *.ogg *.flac)";
// The alias editor's field holds at least a typical path and name.
constexpr int kAliasFieldMinWidth = 480;

// Every constructed dialog, held by QPointer so an entry turns null once its dialog is deleted.
// The function-local static is built on first use.
std::vector<QPointer<SettingsDialog>>& open_dialogs()
{
    static std::vector<QPointer<SettingsDialog>> list;
    return list;
}

// Created without a parent; the layout it is added to takes it over. The object name "hint" marks
// these labels apart from other labels.
QLabel* hint(const QString& text, const QString& style)
{
    auto* l = new QLabel(text);
    l->setObjectName(QStringLiteral("hint"));
    l->setWordWrap(true);
    l->setStyleSheet(style);
    return l;
}

// A tab page: a frameless, resizable scroll area around one group box.
QGroupBox* add_tab(QTabWidget* tabs, const QString& tab, const QString& group)
{
    // The box starts unparented; setWidget gives it to the scroll area, and addTab gives the
    // scroll area to the tab widget.
    auto* box = new QGroupBox(group);
    auto* scroll = new QScrollArea;
    // Resizable so the group box stretches to the page width and scrolls only when its content is
    // taller than the page.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(box);
    tabs->addTab(scroll, tab);
    return box;
}

QFormLayout* form_for(QGroupBox* box)
{
    // Constructing the layout with the box as parent installs it on the box.
    auto* form = new QFormLayout(box);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Labels stay beside their fields however narrow the dialog gets.
    form->setRowWrapPolicy(QFormLayout::DontWrapRows);
    return form;
}

// A line edit plus a button on one row. The click is connected with the dialog as receiver, so the
// slot runs only while the dialog lives.
QWidget* with_button(QLineEdit* edit, const QString& text, void (SettingsDialog::*slot)(),
                     SettingsDialog* dialog)
{
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    // Zero margins line the row up with the form's plain fields.
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(edit, 1);
    auto* button = new QPushButton(text);
    h->addWidget(button);
    QObject::connect(button, &QPushButton::clicked, dialog, slot);
    return row;
}

// An exclusive group does not let its checked button be unchecked, so exclusivity is lifted while
// every button is cleared, then restored. An id with no button, such as an out-of-range stored
// mode, leaves none checked, and checkedId() then returns -1.
void select_id(QButtonGroup* group, int id)
{
    group->setExclusive(false);
    for (QAbstractButton* b : group->buttons())
        b->setChecked(false);
    group->setExclusive(true);
    if (QAbstractButton* b = group->button(id))
        b->setChecked(true);
}

} // namespace

// Values are loaded only after build_ui has created every widget they go into; the dialog
// registers itself last.
SettingsDialog::SettingsDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Vesk Clips Settings"));
    resize(740, 620);
    build_ui();
    load_values();
    open_dialogs().push_back(this);
}

// Drops this dialog and any entries already nulled. QPointers are cleared only later, in QObject's
// destructor, so this dialog's own entry still points here and is matched by p == this.
SettingsDialog::~SettingsDialog()
{
    auto& list = open_dialogs();
    list.erase(
        std::remove_if(list.begin(), list.end(),
                       [this](const QPointer<SettingsDialog>& p) { return !p || p == this; }),
        list.end());
}

void SettingsDialog::build_ui()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);
    outer->setSpacing(8);
    auto* tabs = new QTabWidget;
    // Colours from the palette in use (OBS's theme sets it before plug-ins load).
    tabs->setStyleSheet(settings_tab_style(palette()));
    // One style shared by the informational notes; warnings use settings_warning_style instead.
    const QString hint_style = settings_hint_style(palette());
    // Said above everything when the settings file could not be read at load.
    read_problem_ = hint(QString(), settings_warning_style(palette()));
    read_problem_->setObjectName(QStringLiteral("readProblem"));
    read_problem_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Stays hidden unless load_values finds a read problem.
    read_problem_->hide();
    outer->addWidget(read_problem_);
    outer->addWidget(tabs, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    outer->addWidget(buttons);
    // Stores before emitting, so receivers of settingsChanged read the new values.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        store_values();
        Q_EMIT settingsChanged();
        accept();
    });
    // Cancel discards the edits; nothing is written to the settings.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // Clip Settings
    {
        QFormLayout* form = form_for(
            add_tab(tabs, QStringLiteral("Clip Settings"), QStringLiteral("Clip Settings")));
        base_path_ = new QLineEdit;
        base_path_->setPlaceholderText(QStringLiteral("e.g. E:\\Clips"));
        form->addRow(QStringLiteral("Base path for clips"),
                     with_button(base_path_, QStringLiteral("Browse"),
                                 &SettingsDialog::on_base_path_browse, this));
        base_path_hint_ = hint(
            QStringLiteral(
                "Must be on the same disk as OBS Recording Path (Settings \u2192 Output \u2192 "
                "Recording). Otherwise clips cannot be moved."),
            settings_warning_style(palette()));
        form->addRow(QString(), base_path_hint_);

        // Button ids 0, 1 and 2 are the stored clips_naming_mode values: load_values selects by
        // them and store_values saves checkedId().
        naming_group_ = new QButtonGroup(this);
        naming_group_->setExclusive(true);
        naming_active_ = new QRadioButton(QStringLiteral("Active app at save time"));
        naming_recorded_ = new QRadioButton(QStringLiteral("Most-recorded app during clip"));
        naming_scene_ = new QRadioButton(QStringLiteral("Current scene name"));
        naming_group_->addButton(naming_active_, 0);
        naming_group_->addButton(naming_recorded_, 1);
        naming_group_->addButton(naming_scene_, 2);
        auto* modes = new QWidget;
        auto* mv = new QVBoxLayout(modes);
        mv->setContentsMargins(0, 0, 0, 0);
        mv->addWidget(naming_active_);
        mv->addWidget(naming_recorded_);
        mv->addWidget(naming_scene_);
        form->addRow(QStringLiteral("Clip name based on"), modes);
        form->addRow(
            QString(),
            hint(QStringLiteral("Set per-mode hotkeys in File \u2192 Settings \u2192 Hotkeys"),
                 hint_style));

        template_ = new QLineEdit;
        // The placeholder shows the default template, which format_preview also uses when the
        // field is empty.
        template_->setPlaceholderText(QString::fromLatin1(kDefaultFilenameTemplate));
        auto* tmpl_row = new QWidget;
        auto* th = new QHBoxLayout(tmpl_row);
        th->setContentsMargins(0, 0, 0, 0);
        th->addWidget(template_, 1);
        test_format_ = new QPushButton(QStringLiteral("Test format"));
        th->addWidget(test_format_);
        connect(test_format_, &QPushButton::clicked, this, &SettingsDialog::on_test_format);
        form->addRow(QStringLiteral("File name format"), tmpl_row);

        faststart_ = new QCheckBox(QStringLiteral("Faststart re-mux MP4 (Discord inline embed)"));
        faststart_->setToolTip(
            QStringLiteral("Rewrites MP4 atoms so Discord plays clips inline without download."));
        form->addRow(QString(), faststart_);
        subfolders_ = new QCheckBox(QStringLiteral("Sort clips into subfolders by app or scene"));
        subfolders_->setToolTip(
            QStringLiteral("Puts each clip into a folder named after the resolved alias / scene."));
        form->addRow(QString(), subfolders_);
        links_ = new QCheckBox(QStringLiteral("Create hard links for clips"));
        links_->setToolTip(QStringLiteral(
            "Mirror every saved clip into a flat folder via hard links \u2014 great for "
            "cloud-sync tools that don't follow nested folders."));
        form->addRow(QString(), links_);
        links_folder_ = new QLineEdit;
        form->addRow(QStringLiteral("Hard-link folder"),
                     with_button(links_folder_, QStringLiteral("Browse"),
                                 &SettingsDialog::on_links_browse, this));
    }

    // Sound
    {
        QGroupBox* box =
            add_tab(tabs, QStringLiteral("Sound"), QStringLiteral("Sound Notifications"));
        // Checkable, so unchecking the box disables every field inside it.
        box->setCheckable(true);
        box->setChecked(true);
        QFormLayout* form = form_for(box);
        notify_success_ = new QCheckBox(QStringLiteral("Play sound on save success"));
        form->addRow(QString(), notify_success_);
        notify_success_path_ = new QLineEdit;
        notify_success_path_->setPlaceholderText(QStringLiteral("Path to .wav / .mp3"));
        form->addRow(QStringLiteral("Success sound"),
                     with_button(notify_success_path_, QStringLiteral("Browse"),
                                 &SettingsDialog::on_notify_success_path_browse, this));
        notify_failure_ = new QCheckBox(QStringLiteral("Play sound on save failure"));
        form->addRow(QString(), notify_failure_);
        notify_failure_path_ = new QLineEdit;
        notify_failure_path_->setPlaceholderText(QStringLiteral("Path to .wav / .mp3"));
        form->addRow(QStringLiteral("Failure sound"),
                     with_button(notify_failure_path_, QStringLiteral("Browse"),
                                 &SettingsDialog::on_notify_failure_path_browse, this));
    }

    // Popup
    {
        QGroupBox* box = add_tab(tabs, QStringLiteral("Popup"), QStringLiteral("Popup Rename"));
        box->setCheckable(true);
        box->setChecked(true);
        QFormLayout* form = form_for(box);
        popup_success_ = new QCheckBox(QStringLiteral("Show popup on save success"));
        form->addRow(QString(), popup_success_);
        popup_failure_ = new QCheckBox(QStringLiteral("Show popup on save failure"));
        form->addRow(QString(), popup_failure_);
        // Exclusive by default as a QButtonGroup, so one display mode is checked at a time.
        popup_path_group_ = new QButtonGroup(this);
        popup_full_ = new QRadioButton(QStringLiteral("Full path"));
        popup_folder_file_ = new QRadioButton(QStringLiteral("Folder + file name"));
        popup_folder_ = new QRadioButton(QStringLiteral("Folder only"));
        popup_file_ = new QRadioButton(QStringLiteral("File name only"));
        auto* shows = new QWidget;
        auto* sv = new QVBoxLayout(shows);
        sv->setContentsMargins(0, 0, 0, 0);
        // Ids follow the loop order and are the stored prop_popup_path_display_mode values: 0 full
        // path, 1 folder and file name, 2 folder only, 3 file name only.
        int id = 0;
        for (QRadioButton* b : {popup_full_, popup_folder_file_, popup_folder_, popup_file_}) {
            popup_path_group_->addButton(b, id++);
            sv->addWidget(b);
        }
        form->addRow(QStringLiteral("Popup shows"), shows);
        rename_prompt_ = new QCheckBox(QStringLiteral("Show rename prompt after save"));
        rename_prompt_->setToolTip(
            QStringLiteral("Prompt for a new name immediately after a clip is saved."));
        form->addRow(QString(), rename_prompt_);
        rename_token_ = new QCheckBox(QStringLiteral("Use %CUSTOMNAME token mode"));
        rename_token_->setToolTip(QStringLiteral("When set, the popup only fills the %CUSTOMNAME "
                                                 "token instead of editing the whole filename."));
        form->addRow(QString(), rename_token_);
        rename_full_ = new QCheckBox(QStringLiteral("Allow full filename rename"));
        rename_full_->setToolTip(QStringLiteral("If enabled, the rename popup edits the entire "
                                                "filename, not just the %CUSTOMNAME token."));
        form->addRow(QString(), rename_full_);
    }

    // Aliases
    {
        QGroupBox* box = add_tab(tabs, QStringLiteral("Aliases"), QStringLiteral("Aliases"));
        auto* v = new QVBoxLayout(box);
        v->setSpacing(6);
        auto* picker = new QFormLayout;
        // Each entry's text is the executable name and its item data the full path, which
        // on_alias_add_from_picker reads back.
        process_combo_ = new QComboBox;
        process_combo_->setEditable(false);
        process_combo_->setMinimumWidth(360);
        picker->addRow(QStringLiteral("Running process"), process_combo_);
        alias_name_ = new QLineEdit;
        alias_name_->setPlaceholderText(QStringLiteral("Display name for this app"));
        picker->addRow(QStringLiteral("Alias name"), alias_name_);
        v->addLayout(picker);

        auto* row = new QHBoxLayout;
        auto* refresh = new QPushButton(QStringLiteral("Refresh process list"));
        auto* add = new QPushButton(QStringLiteral("Add alias"));
        connect(refresh, &QPushButton::clicked, this, &SettingsDialog::on_alias_refresh_processes);
        connect(add, &QPushButton::clicked, this, &SettingsDialog::on_alias_add_from_picker);
        row->addWidget(refresh);
        row->addWidget(add);
        row->addStretch();
        v->addLayout(row);

        auto* list_row = new QHBoxLayout;
        alias_list_ = new QListWidget;
        alias_list_->setSelectionMode(QAbstractItemView::SingleSelection);
        alias_list_->setMinimumHeight(180);
        alias_list_->setStyleSheet(settings_list_style(palette()));
        list_row->addWidget(alias_list_, 1);
        auto* tools = new QVBoxLayout;
        tools->setSpacing(2);
        // Adds one tool button to the column beside the list and connects its click to `slot` on
        // this dialog.
        const auto tool = [&](const QString& text, const QString& tip, auto slot) {
            auto* b = new QToolButton;
            b->setText(text);
            b->setToolTip(tip);
            connect(b, &QToolButton::clicked, this, slot);
            tools->addWidget(b);
        };
        tool(QStringLiteral("+"), QStringLiteral("Add alias manually (file picker)"),
             &SettingsDialog::on_alias_add_manual);
        tool(QStringLiteral("\u2014"), QStringLiteral("Remove selected alias"),
             &SettingsDialog::on_alias_remove);
        tool(QStringLiteral("\u2699"), QStringLiteral("Edit selected alias"),
             &SettingsDialog::edit_alias);
        tool(QStringLiteral("\u25b2"), QStringLiteral("Move up"),
             &SettingsDialog::on_alias_move_up);
        tool(QStringLiteral("\u25bc"), QStringLiteral("Move down"),
             &SettingsDialog::on_alias_move_down);
        tools->addStretch();
        list_row->addLayout(tools);
        v->addLayout(list_row, 1);

        auto* io = new QGroupBox(QStringLiteral("Import / Export"));
        auto* io_form = new QFormLayout(io);
        auto* io_row = new QHBoxLayout;
        io_row->addStretch();
        auto* import = new QPushButton(QStringLiteral("Import aliases from JSON"));
        auto* exp = new QPushButton(QStringLiteral("Export aliases to JSON"));
        connect(import, &QPushButton::clicked, this, &SettingsDialog::on_alias_import);
        connect(exp, &QPushButton::clicked, this, &SettingsDialog::on_alias_export);
        io_row->addWidget(import);
        io_row->addWidget(exp);
        io_form->addRow(QStringLiteral("Aliases JSON"), io_row);
        v->addWidget(io);
    }

    // Other
    {
        QFormLayout* form =
            form_for(add_tab(tabs, QStringLiteral("Other"), QStringLiteral("Other")));
        restart_buffer_ = new QCheckBox(QStringLiteral("Auto-restart replay buffer"));
        form->addRow(QString(), restart_buffer_);
        restart_loop_ = new QSpinBox;
        // Zero to 86400 seconds, one day at most; as the hint below says, 0 turns the loop off.
        restart_loop_->setRange(0, 86400);
        restart_loop_->setSuffix(QStringLiteral(" s"));
        form->addRow(QStringLiteral("Restart loop"), restart_loop_);
        form->addRow(
            QString(),
            hint(QStringLiteral("Buffer degrades over time. Recommended: 3600\u20137200 s. Restart "
                                "waits for input idle. Set 0 to disable."),
                 hint_style));
    }
}

// With no settings data nothing is filled, and the widgets keep their build_ui defaults.
void SettingsDialog::load_values()
{
    const PluginSettings& s = plugin_settings();
    obs_data_t* data = s.data();
    if (!data)
        return;
    // A read problem is shown in the banner, but the values are loaded all the same.
    if (const auto& problem = s.read_problem()) {
        read_problem_->setText(settings_read_problem_text(*problem));
        read_problem_->show();
    }
    base_path_->setText(QString::fromStdString(s.clips_base_path()));
    // A stored mode with no matching button leaves every naming button unchecked.
    select_id(naming_group_, s.naming_mode());
    template_->setText(QString::fromStdString(s.filename_template()));
    faststart_->setChecked(s.faststart_remux());
    subfolders_->setChecked(s.save_to_folder());
    links_->setChecked(s.create_links());
    links_folder_->setText(QString::fromStdString(s.links_folder_path()));
    notify_success_->setChecked(s.notify_on_success());
    notify_failure_->setChecked(s.notify_on_failure());
    notify_success_path_->setText(QString::fromStdString(s.notify_on_success_path()));
    notify_failure_path_->setText(QString::fromStdString(s.notify_on_failure_path()));
    popup_success_->setChecked(s.popup_on_success());
    popup_failure_->setChecked(s.popup_on_failure());
    select_id(popup_path_group_, s.popup_path_display_mode());
    rename_prompt_->setChecked(s.popup_rename_prompt());
    rename_token_->setChecked(s.popup_rename_use_token());
    rename_full_->setChecked(s.popup_rename_full());
    restart_buffer_->setChecked(s.restart_buffer());
    restart_loop_->setValue(s.restart_buffer_loop());

    // Cleared first so a repeated load does not add the items twice.
    alias_list_->clear();
    obs_data_array_t* list = obs_data_get_array(data, "aliases_list");
    const size_t count = list ? obs_data_array_count(list) : 0;
    for (size_t i = 0; i < count; ++i) {
        // Each item is a new reference, released once its value has been read.
        obs_data_t* item = obs_data_array_item(list, i);
        if (!item)
            continue;
        const char* value = obs_data_get_string(item, "value");
        // Items with a missing or empty "value" are not listed, so the next store leaves them out.
        if (value && *value)
            alias_list_->addItem(QString::fromUtf8(value));
        obs_data_release(item);
    }
    obs_data_array_release(list);
    // The process picker is refilled on each load from the processes running now.
    on_alias_refresh_processes();
}

// Writes every widget back into the shared settings data and returns without writing when there is
// none.
void SettingsDialog::store_values()
{
    obs_data_t* d = plugin_settings().data();
    if (!d)
        return;
    const auto set_text = [d](const char* key, const QLineEdit* e) {
        obs_data_set_string(d, key, e->text().toUtf8().constData());
    };
    set_text("clips_base_path", base_path_);
    obs_data_set_int(d, "clips_naming_mode", naming_group_->checkedId());
    set_text("clips_filename_template", template_);
    obs_data_set_bool(d, "faststart_remux", faststart_->isChecked());
    obs_data_set_bool(d, "clips_save_to_folder", subfolders_->isChecked());
    obs_data_set_bool(d, "clips_create_links", links_->isChecked());
    set_text("clips_links_folder_path", links_folder_);
    obs_data_set_bool(d, "notify_clips_on_success", notify_success_->isChecked());
    set_text("notify_clips_on_success_path", notify_success_path_);
    obs_data_set_bool(d, "notify_clips_on_failure", notify_failure_->isChecked());
    set_text("notify_clips_on_failure_path", notify_failure_path_);
    obs_data_set_bool(d, "popup_clips_on_success", popup_success_->isChecked());
    obs_data_set_bool(d, "popup_clips_on_failure", popup_failure_->isChecked());
    const int shows = popup_path_group_->checkedId();
    // With no button checked, checkedId() is -1, and the popup mode falls back to 0, the full
    // path.
    obs_data_set_int(d, "prop_popup_path_display_mode", shows < 0 ? 0 : shows);
    obs_data_set_bool(d, "popup_rename_prompt", rename_prompt_->isChecked());
    obs_data_set_bool(d, "popup_rename_use_token", rename_token_->isChecked());
    obs_data_set_bool(d, "popup_rename_full", rename_full_->isChecked());
    obs_data_set_bool(d, "restart_buffer", restart_buffer_->isChecked());
    obs_data_set_int(d, "restart_buffer_loop", restart_loop_->value());

    // The array is rebuilt in display order, so the order set by the move buttons becomes the
    // stored order and removed items disappear from it.
    obs_data_array_t* arr = obs_data_array_create();
    for (int i = 0; i < alias_list_->count(); ++i) {
        obs_data_t* item = obs_data_create();
        obs_data_set_string(item, "value", alias_list_->item(i)->text().toUtf8().constData());
        obs_data_array_push_back(arr, item);
        // The array keeps its own reference to each pushed item, so the local reference is
        // released.
        obs_data_release(item);
    }
    obs_data_set_array(d, "aliases_list", arr);
    obs_data_array_release(arr);
}

// Replaces each token across the whole text with a sample value; the match is case-sensitive, so
// %m (month) and %M (minute) stay distinct. Example: "%H-%M-%S" at 9:07:03 becomes "09-07-03". An
// empty field previews the default template.
QString SettingsDialog::format_preview(const QString& tmpl, const QDateTime& now)
{
    QString text = tmpl.isEmpty() ? QString::fromLatin1(kDefaultFilenameTemplate) : tmpl;
    const QDate d = now.date();
    const QTime t = now.time();
    // Zero-pads to two digits: 7 becomes "07".
    const auto two = [](int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    text.replace(QStringLiteral("%NAME"), QStringLiteral("Sample"));
    // The year is padded to four digits the same way.
    text.replace(QStringLiteral("%Y"), QStringLiteral("%1").arg(d.year(), 4, 10, QLatin1Char('0')));
    text.replace(QStringLiteral("%m"), two(d.month()));
    text.replace(QStringLiteral("%d"), two(d.day()));
    text.replace(QStringLiteral("%H"), two(t.hour()));
    text.replace(QStringLiteral("%M"), two(t.minute()));
    text.replace(QStringLiteral("%S"), two(t.second()));
    return text;
}

// Previews the field's current text rather than the stored template, so a format can be tried
// before OK.
void SettingsDialog::on_test_format()
{
    editor::show_plain_message(
        this, QMessageBox::Information, QStringLiteral("Format preview"),
        QStringLiteral("Sample filename:\n\n%1.mp4")
            .arg(format_preview(template_->text(), QDateTime::currentDateTime())));
}

// Starts in the folder already typed; a cancelled dialog returns an empty string and leaves the
// field as it was.
void SettingsDialog::on_base_path_browse()
{
    const QString dir = QFileDialog::getExistingDirectory(
        this, QStringLiteral("Base path for clips"), base_path_->text(), QFileDialog::ShowDirsOnly);
    if (!dir.isEmpty())
        base_path_->setText(dir);
}

// Works like on_base_path_browse, for the hard-link folder.
void SettingsDialog::on_links_browse()
{
    const QString dir =
        QFileDialog::getExistingDirectory(this, QStringLiteral("Hard-link mirror folder"),
                                          links_folder_->text(), QFileDialog::ShowDirsOnly);
    if (!dir.isEmpty())
        links_folder_->setText(dir);
}

// Starts from the path already typed; cancelling leaves the field unchanged, as in the
// failure-sound picker below.
void SettingsDialog::on_notify_success_path_browse()
{
    const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("Success sound"),
                                                      notify_success_path_->text(),
                                                      QString::fromLatin1(kAudioFilter));
    if (!file.isEmpty())
        notify_success_path_->setText(file);
}

void SettingsDialog::on_notify_failure_path_browse()
{
    const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("Failure sound"),
                                                      notify_failure_path_->text(),
                                                      QString::fromLatin1(kAudioFilter));
    if (!file.isEmpty())
        notify_failure_path_->setText(file);
}

// Index 0 is a placeholder with empty data; on_alias_add_from_picker treats index 0 as nothing
// picked.
void SettingsDialog::on_alias_refresh_processes()
{
    process_combo_->clear();
    process_combo_->addItem(QStringLiteral("- select a running process -"), QString());
    for (const platform::RunningProcess& p : platform::list_running_processes())
        process_combo_->addItem(editor::to_qstring(p.exe_name), editor::to_qstring(p.full_path));
}

void SettingsDialog::on_alias_add_from_picker()
{
    // currentIndex() is -1 on an empty combo and 0 on the placeholder; both stop the add with a
    // message.
    if (process_combo_->currentIndex() <= 0) {
        QMessageBox::information(this, QStringLiteral("Add alias"),
                                 QStringLiteral("Pick a running process from the dropdown first."));
        return;
    }
    const QString path = process_combo_->currentData().toString();
    const QString name = alias_name_->text().trimmed();
    // An entry whose full path is empty is skipped without a message.
    if (path.isEmpty())
        return;
    if (name.isEmpty()) {
        QMessageBox::information(this, QStringLiteral("Add alias"),
                                 QStringLiteral("Enter a display name for the alias."));
        return;
    }
    // The name field is cleared after an add; the picked process stays selected for the next one.
    alias_list_->addItem(alias_item_text(path, name));
    alias_name_->clear();
}

// Cancelling the name dialog sets ok to false, and a blank name is refused the same way, so
// nothing is added in either case.
void SettingsDialog::on_alias_add_manual()
{
#ifdef _WIN32
    const QString filter = QStringLiteral("Executable (*.exe)");
#else
    const QString filter = QStringLiteral("Executable (*)"); // no extension on Linux
#endif
    const QString file =
        QFileDialog::getOpenFileName(this, QStringLiteral("Pick exe"), QString(), filter);
    if (file.isEmpty())
        return;
    bool ok = false;
    const QString name =
        QInputDialog::getText(this, QStringLiteral("Display name"), QStringLiteral("Name to use:"),
                              QLineEdit::Normal, QString(), &ok)
            .trimmed();
    if (ok && !name.isEmpty())
        alias_list_->addItem(alias_item_text(file, name));
}

// Edits the current line's raw text in one field. A blank result leaves the item as it was; any
// other text is taken as typed.
void SettingsDialog::edit_alias()
{
    QListWidgetItem* item = alias_list_->currentItem();
    if (!item)
        return;
#ifdef _WIN32
    const QString format = QStringLiteral("Format: C:\\path\\to\\game.exe > Display Name");
#else
    const QString format = QStringLiteral("Format: /path/to/game > Display Name");
#endif
    QInputDialog input(this);
    input.setInputMode(QInputDialog::TextInput);
    input.setWindowTitle(QStringLiteral("Edit alias"));
    input.setLabelText(format);
    input.setTextValue(item->text());
    // The field shows a whole path and name where the screen has room for it.
    if (auto* field = input.findChild<QLineEdit*>()) {
        // Without a screen a 1280 by 800 area is assumed.
        const QRect room = screen() ? screen()->availableGeometry() : QRect(0, 0, 1280, 800);
        // At least 480 pixels and at most three quarters of the screen: on a 1920-wide screen,
        // text needing 1600 pixels gets 1440.
        const int wanted =
            std::max(kAliasFieldMinWidth, editor::line_edit_width_for(field, item->text()));
        field->setMinimumWidth(std::min(wanted, room.width() * 3 / 4));
    }
    if (input.exec() != QDialog::Accepted)
        return;
    const QString text = input.textValue().trimmed();
    if (!text.isEmpty())
        item->setText(text);
}

void SettingsDialog::on_alias_remove()
{
    // takeItem hands each item back out of the list, and delete frees it.
    const QList<QListWidgetItem*> selected = alias_list_->selectedItems();
    for (QListWidgetItem* item : selected)
        delete alias_list_->takeItem(alias_list_->row(item));
}

void SettingsDialog::on_alias_move_up()
{
    // currentRow() is -1 with no current item, and row 0 cannot move up.
    const int row = alias_list_->currentRow();
    if (row <= 0)
        return;
    // Taking and reinserting moves the same item object; setCurrentRow keeps it selected so
    // repeated clicks keep moving it.
    QListWidgetItem* item = alias_list_->takeItem(row);
    alias_list_->insertItem(row - 1, item);
    alias_list_->setCurrentRow(row - 1);
}

void SettingsDialog::on_alias_move_down()
{
    const int row = alias_list_->currentRow();
    // The last row, count - 1, cannot move down: with three items only rows 0 and 1 can.
    if (row < 0 || row >= alias_list_->count() - 1)
        return;
    QListWidgetItem* item = alias_list_->takeItem(row);
    alias_list_->insertItem(row + 1, item);
    alias_list_->setCurrentRow(row + 1);
}

// Exports the list's current items, unsaved edits included, not the stored settings.
void SettingsDialog::on_alias_export()
{
    const QString file = QFileDialog::getSaveFileName(this, QStringLiteral("Export aliases"),
                                                      QStringLiteral("vesk-aliases.json"),
                                                      QStringLiteral("JSON (*.json)"));
    if (file.isEmpty())
        return;
    QStringList items;
    for (int i = 0; i < alias_list_->count(); ++i)
        items << alias_list_->item(i)->text();
    const std::vector<AppAlias> aliases = aliases_for_export(items);
    // A failed write is reported and the list is left unchanged.
    if (!write_alias_file(file, aliases))
        editor::show_plain_message(this, QMessageBox::Warning, QStringLiteral("Export failed"),
                                   QStringLiteral("Could not write to ") + file);
}

void SettingsDialog::on_alias_import()
{
    const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("Import aliases"),
                                                      QString(), QStringLiteral("JSON (*.json)"));
    if (file.isEmpty())
        return;
    // A file that cannot be read or parsed leaves the list unchanged.
    const auto aliases = read_alias_file(file);
    if (!aliases) {
        editor::show_plain_message(this, QMessageBox::Warning, QStringLiteral("Import failed"),
                                   QStringLiteral("Could not parse ") + file);
        return;
    }
    // An import adds the paths not yet listed; a listed path takes the file's name.
    QStringList items;
    for (int i = 0; i < alias_list_->count(); ++i)
        items << alias_list_->item(i)->text();
    // The list is replaced by the merged items; the change reaches the settings only when OK is
    // pressed.
    const AliasImport merged = merge_imported_aliases(items, *aliases);
    alias_list_->clear();
    alias_list_->addItems(merged.items);
    QString message = QStringLiteral("Imported %1 aliases.").arg(merged.added);
    if (merged.renamed > 0)
        message += QStringLiteral(" %1 already listed took the file's name.").arg(merged.renamed);
    QMessageBox::information(this, QStringLiteral("Import complete"), message);
}

void close_settings_dialogs()
{
    // A copy: a closing dialog leaves the list.
    const std::vector<QPointer<SettingsDialog>> dialogs = open_dialogs();
    // Only visible dialogs are rejected; hidden ones stay registered.
    for (const QPointer<SettingsDialog>& d : dialogs)
        if (d && d->isVisible())
            d->reject(); // nothing is stored; deleted later when it deletes on close
}

// Deletes every registered dialog. Each destructor prunes open_dialogs, so the loop runs over a
// copy; a null entry makes delete do nothing, and the list is cleared at the end.
void destroy_settings_dialogs()
{
    const std::vector<QPointer<SettingsDialog>> dialogs = open_dialogs();
    for (const QPointer<SettingsDialog>& d : dialogs)
        delete d.data();
    open_dialogs().clear();
}

} // namespace vesk::obs_bridge
