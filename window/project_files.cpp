#include "window/project_files.h"

#include "model/paths.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QKeyEvent>
#include <QMessageBox>

#include <system_error>

namespace vesk::editor {

namespace fs = std::filesystem;

fs::path autosave_path_for(const fs::path& project_file)
{
    fs::path autosave = project_file;
    autosave += ".autosave";
    return autosave;
}

fs::path untitled_autosave_path()
{
    // Taken once per process, so every tick of this session writes the same file.
    static const QString session =
        QStringLiteral("untitled-%1-%2.veskproj")
            .arg(QCoreApplication::applicationPid())
            .arg(QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmsszzz")));
    return app_data_dir() / "autosave" / to_path(session);
}

bool path_exists(const fs::path& path)
{
    std::error_code ec;
    return fs::exists(path, ec) && !ec;
}

bool autosave_is_newer(const fs::path& file, const fs::path& autosave)
{
    if (!path_exists(autosave))
        return false;
    std::error_code ec;
    const fs::file_time_type autosave_time = fs::last_write_time(autosave, ec);
    if (ec)
        return false;
    fs::file_time_type file_time = fs::last_write_time(file, ec);
    if (ec)
        file_time = fs::file_time_type::min();
    return autosave_time > file_time;
}

QStringList with_recent_project(QStringList list, const QString& path, int cap)
{
    list.removeAll(path);
    list.prepend(path);
    while (!list.isEmpty() && list.size() > qMax(cap, 0))
        list.removeLast();
    return list;
}

QStringList existing_paths(const QStringList& list)
{
    QStringList out;
    for (const QString& entry : list) {
        if (path_exists(to_path(entry)))
            out << entry;
    }
    return out;
}

namespace {

// A Yes/No box whose Escape and close button answer neither: QMessageBox would take
// them for No, and No deletes the autosave.
class RecoveryBox : public QMessageBox
{
public:
    using QMessageBox::QMessageBox;
    bool dismissed = false;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Escape) {
            dismissed = true;
            done(QMessageBox::Cancel);
            return;
        }
        QMessageBox::keyPressEvent(event);
    }
    void closeEvent(QCloseEvent* event) override
    {
        dismissed = true;
        done(QMessageBox::Cancel);
        event->accept();
    }
};

} // namespace

RecoveryAnswer ask_recovery(QWidget* parent, const QString& file_name)
{
    RecoveryBox box(QMessageBox::Question, QStringLiteral("Recover autosave"),
                    QStringLiteral("An autosave of \"%1\" exists and is newer than the saved "
                                   "file.\nRecover from autosave?")
                        .arg(file_name),
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.setTextFormat(Qt::PlainText); // the file name is shown as it is
    box.setDefaultButton(QMessageBox::Yes);
    box.exec();
    if (box.dismissed)
        return RecoveryAnswer::Dismissed;
    if (box.clickedButton() == box.button(QMessageBox::Yes))
        return RecoveryAnswer::Recover;
    if (box.clickedButton() == box.button(QMessageBox::No))
        return RecoveryAnswer::Discard;
    return RecoveryAnswer::Dismissed;
}

} // namespace vesk::editor
