#pragma once
// The plug-in's settings window (Tools menu): clip handling, sounds, popups, the alias
// list with a running-process picker and alias import/export, and other options. OK
// writes the widgets into the live settings object and emits settingsChanged.

#include <QDialog>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QDateTime;
class QRadioButton;
class QSpinBox;

namespace vesk::obs_bridge {

class SettingsDialog : public QDialog
{
    Q_OBJECT
public:
    explicit SettingsDialog(QWidget* parent = nullptr);
    ~SettingsDialog() override;

    // The preview text of the "Test format" box for `tmpl` at `now` (local time).
    static QString format_preview(const QString& tmpl, const QDateTime& now);

Q_SIGNALS:
    void settingsChanged();

public Q_SLOTS:
    void on_alias_add_from_picker();
    void on_alias_add_manual();
    void on_alias_remove();
    void on_alias_move_up();
    void on_alias_move_down();
    void on_alias_refresh_processes();
    void on_alias_export();
    void on_alias_import();
    void on_base_path_browse();
    void on_links_browse();
    void on_notify_success_path_browse();
    void on_notify_failure_path_browse();
    void on_test_format();

private:
    void build_ui();
    void load_values();
    void store_values();
    void edit_alias();

    QLabel* read_problem_ = nullptr; // why the settings file could not be read
    QLineEdit* base_path_ = nullptr;
    QLabel* base_path_hint_ = nullptr;
    QButtonGroup* naming_group_ = nullptr;
    QRadioButton* naming_active_ = nullptr;
    QRadioButton* naming_recorded_ = nullptr;
    QRadioButton* naming_scene_ = nullptr;
    QLineEdit* template_ = nullptr;
    QPushButton* test_format_ = nullptr;
    QCheckBox* faststart_ = nullptr;
    QCheckBox* subfolders_ = nullptr;
    QCheckBox* links_ = nullptr;
    QLineEdit* links_folder_ = nullptr;
    QCheckBox* notify_success_ = nullptr;
    QCheckBox* notify_failure_ = nullptr;
    QLineEdit* notify_success_path_ = nullptr;
    QLineEdit* notify_failure_path_ = nullptr;
    QCheckBox* popup_success_ = nullptr;
    QCheckBox* popup_failure_ = nullptr;
    QButtonGroup* popup_path_group_ = nullptr;
    QRadioButton* popup_full_ = nullptr;
    QRadioButton* popup_folder_file_ = nullptr;
    QRadioButton* popup_folder_ = nullptr;
    QRadioButton* popup_file_ = nullptr;
    QCheckBox* rename_prompt_ = nullptr;
    QCheckBox* rename_token_ = nullptr;
    QCheckBox* rename_full_ = nullptr;
    QComboBox* process_combo_ = nullptr;
    QLineEdit* alias_name_ = nullptr;
    QListWidget* alias_list_ = nullptr;
    QCheckBox* restart_buffer_ = nullptr;
    QSpinBox* restart_loop_ = nullptr;
};

// Closes every open settings dialog without storing (OBS's exit event).
void close_settings_dialogs();
// Deletes every settings dialog still alive (module unload): none outlives the module.
void destroy_settings_dialogs();

} // namespace vesk::obs_bridge
