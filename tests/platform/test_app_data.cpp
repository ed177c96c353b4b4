/*
 * Tests where the platform keeps user data and how it locks down folders and files, against the
 * real process environment and file system. user_data_base is checked row by row with
 * LOCALAPPDATA, XDG_DATA_HOME and HOME set through EnvGuard, which restores each variable when the
 * slot returns, so one row cannot leak into the next or into later tests. create_private_dir and
 * restrict_to_owner are checked by reading the permission bits back with stat in mode_of, inside
 * QTemporaryDir folders that are removed when each slot ends.
 */
#include "platform/app_data.h"
#include "tests/support/test_env.h"

#include <QTemporaryDir>

#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace vesk::platform;

namespace {

// Sets or unsets an environment variable for the scope of one test.
class EnvGuard
{
public:
    // Saves whether the variable existed, and its old value, before changing it. A null value
    // unsets the variable instead of setting it to empty, which lets the rows below tell "unset"
    // apart from "empty".
    EnvGuard(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old, had_ = true;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvGuard()
    {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // Keeps the pointer, not a copy, so the name passed in must outlive the guard; the string
    // literals used here do.
    const char* name_;
    std::string old_;
    bool had_ = false;
};

unsigned mode_of(const fs::path& p)
{
    struct stat st
    {};
    // Keeps only the nine permission bits, so comparisons with 0700 or 0600 ignore the file-type
    // bits; a failed stat gives 0, which never matches.
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

} // namespace

class TestAppData : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void base_folder_rule_data()
    {
        QTest::addColumn<QString>("localappdata");
        QTest::addColumn<QString>("xdg");
        QTest::addColumn<QString>("home");
        QTest::addColumn<QString>("expected");
        // Columns in order: LOCALAPPDATA, XDG_DATA_HOME, HOME, then the expected base folder.
        QTest::newRow("LOCALAPPDATA wins") << "/la"
                                           << "/xdg"
                                           << "/h"
                                           << "/la";
        QTest::newRow("empty LOCALAPPDATA ignored") << ""
                                                    << "/xdg"
                                                    << "/h"
                                                    << "/xdg";
        // A null QString unsets the variable (see base_folder_rule), unlike the row above, where
        // "" sets it to an empty value.
        QTest::newRow("XDG data home") << QString() << "/xdg"
                                       << "/h"
                                       << "/xdg";
        // A relative XDG_DATA_HOME is passed over, so HOME is used with .local/share appended: /h
        // gives /h/.local/share.
        QTest::newRow("relative XDG ignored") << QString() << "rel/xdg"
                                              << "/h"
                                              << "/h/.local/share";
        QTest::newRow("home fallback") << QString() << QString() << "/h"
                                       << "/h/.local/share";
    }
    void base_folder_rule()
    {
        QFETCH(QString, localappdata);
        QFETCH(QString, xdg);
        QFETCH(QString, home);
        QFETCH(QString, expected);
        // Declared before the guards so the bytes handed to setenv outlive them.
        const QByteArray la = localappdata.toUtf8(), x = xdg.toUtf8(), h = home.toUtf8();
        EnvGuard g1("LOCALAPPDATA", localappdata.isNull() ? nullptr : la.constData());
        EnvGuard g2("XDG_DATA_HOME", xdg.isNull() ? nullptr : x.constData());
        EnvGuard g3("HOME", h.constData());
        QCOMPARE(QString::fromStdString(user_data_base().string()), expected);
    }

    void private_dir_is_owner_only()
    {
        QTemporaryDir tmp;
        // Neither level exists yet, so create_private_dir has to create the parent as well.
        const fs::path dir = fs::path(tmp.path().toStdString()) / "a" / "b";
        QVERIFY(create_private_dir(dir));
        QVERIFY(fs::is_directory(dir));
        QCOMPARE(mode_of(dir), 0700u);

        // An existing folder with loose bits is tightened.
        ::chmod(dir.c_str(), 0777);
        // A second call on the existing folder after chmod 0777 must succeed and set the mode back
        // to 0700, not just report that the folder is already there.
        QVERIFY(create_private_dir(dir));
        QCOMPARE(mode_of(dir), 0700u);
    }

    void private_dir_fails_under_a_file()
    {
        QTemporaryDir tmp;
        const fs::path file = fs::path(tmp.path().toStdString()) / "file";
        {
            QFile f(QString::fromStdString(file.string()));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        // The parent of file/sub is a regular file, so creation cannot succeed and must report
        // false.
        QVERIFY(!create_private_dir(file / "sub"));
    }

    void restrict_to_owner_sets_0600()
    {
        QTemporaryDir tmp;
        const QString path = tmp.filePath(QStringLiteral("secret.json"));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        ::chmod(path.toUtf8().constData(), 0644);
        // The file starts at 0644, so reaching 0600 proves the group and other read bits were
        // removed.
        QVERIFY(restrict_to_owner(fs::path(path.toStdString())));
        QCOMPARE(mode_of(fs::path(path.toStdString())), 0600u);
    }
};

VESK_TEST_MAIN(TestAppData)
#include "test_app_data.moc"
