#pragma once
// "Editor Settings": every key of the process-wide editor settings record. The widgets
// are the only state between loading and OK; OK writes them into the record and saves
// the file, Cancel leaves both untouched.

#include <QDialog>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;

namespace vesk::editor {

struct EditorSettings;
class NoWheelSlider;
class NoWheelSpinBox;

class EditorSettingsDialog : public QDialog
{
    Q_OBJECT
public:
    explicit EditorSettingsDialog(QWidget* parent = nullptr);

    void load(const EditorSettings& settings);
    void apply_to(EditorSettings& settings) const;

Q_SIGNALS:
    void settingsChanged();

public Q_SLOTS:
    void on_browse_output_dir();
    void on_clear_recent();

private:
    void build_ui();
    void on_ok();

    QLineEdit* output_dir_edit = nullptr;
    QPushButton* browse_button = nullptr;
    QLineEdit* template_edit = nullptr;
    QCheckBox* open_folder_box = nullptr;
    QCheckBox* upload_box = nullptr;
    QComboBox* trim_mode_combo = nullptr;
    QCheckBox* snap_box = nullptr;
    QCheckBox* faststart_box = nullptr;
    QLineEdit* codec_preset_edit = nullptr;
    NoWheelSlider* volume_slider = nullptr;
    NoWheelSpinBox* volume_spin = nullptr;
    QCheckBox* muted_box = nullptr;
    QDoubleSpinBox* speed_spin = nullptr;
    QComboBox* theme_combo = nullptr;
    QCheckBox* waveform_box = nullptr;
    QCheckBox* pending_strip_box = nullptr;
    QCheckBox* autosave_box = nullptr;
    QSpinBox* interval_spin = nullptr;
    QListWidget* recent_list = nullptr;
    QPushButton* clear_recent_button = nullptr;
    QSpinBox* cap_spin = nullptr;
    QCheckBox* updates_box = nullptr;
};

} // namespace vesk::editor
