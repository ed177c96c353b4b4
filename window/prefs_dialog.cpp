/*
 * A dialog of two checkboxes set from the constructor's arguments. The getters return the boxes'
 * current states, and OK and Cancel map to accept and reject.
 */
#include "window/prefs_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QVBoxLayout>

namespace vesk::editor {

PrefsDialog::PrefsDialog(QWidget* parent, bool open_folder_on_save, bool upload_after_save)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Preferences"));
    auto* layout = new QVBoxLayout(this);

    open_folder_box = new QCheckBox(QStringLiteral("Open output folder on save"), this);
    open_folder_box->setChecked(open_folder_on_save);
    layout->addWidget(open_folder_box);

    // The host's shown name comes from clips_host_name.
    upload_box = new QCheckBox(
        QStringLiteral("Upload to %1 after save").arg(QString::fromUtf8(clips_host_name)), this);
    upload_box->setChecked(upload_after_save);
    layout->addWidget(upload_box);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    // The buttons only close the dialog. The caller decides whether to read the getters, after OK.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

bool PrefsDialog::open_folder_on_save() const
{
    return open_folder_box->isChecked();
}

bool PrefsDialog::upload_after_save() const
{
    return upload_box->isChecked();
}

} // namespace vesk::editor
