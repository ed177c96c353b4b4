#pragma once
// "Preferences": the window's two after-save options. The dialog reads and writes no
// file; the window hands it the current states and reads them back after OK.

#include <QDialog>

class QCheckBox;

namespace vesk::editor {

class PrefsDialog : public QDialog
{
    Q_OBJECT
public:
    PrefsDialog(QWidget* parent, bool open_folder_on_save, bool upload_after_save);

    bool open_folder_on_save() const;
    bool upload_after_save() const;

private:
    QCheckBox* open_folder_box = nullptr;
    QCheckBox* upload_box = nullptr;
};

// The clips host as the user knows it.
inline constexpr const char* clips_host_name = "Vesk Clips";

} // namespace vesk::editor
