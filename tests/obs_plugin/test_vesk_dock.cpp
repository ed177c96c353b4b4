#include "model/paths.h"
#include "obs_plugin/vesk_dock.h"
#include "sharing/pending_queue.h"
#include "tests/support/test_env.h"

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>

namespace fs = std::filesystem;
using vesk::dock::VeskDock;
using vesk::queue::PendingQueue;

namespace {

QPushButton* button(QWidget* root, const QString& text)
{
    for (QPushButton* b : root->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

int visible_windows()
{
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        n += w->isVisible() ? 1 : 0;
    return n;
}

QString title_count(const QWidget& dock)
{
    return dock.windowTitle().section(QStringLiteral(": "), -1);
}

} // namespace

class TestVeskDock : public QObject
{
    Q_OBJECT
    QTemporaryDir tmp;
    int counter = 0;

    QString new_clip()
    {
        const QString path = tmp.filePath(QStringLiteral("Spiel \u2713 %1.mp4").arg(++counter));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("not really a video");
        return path;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(tmp.isValid()); }
    void init() { PendingQueue().clear(); }

    void empty_queue()
    {
        VeskDock dock;
        QTRY_COMPARE(dock.windowTitle(), QStringLiteral("Vesk-Works - Pending Clips: 0"));
        QVERIFY(!button(&dock, QStringLiteral("Open Trimmer"))->isEnabled());
        QVERIFY(!button(&dock, QStringLiteral("Skip"))->isEnabled());
        QVERIFY(button(&dock, QStringLiteral("Clear All"))->isEnabled());
        QCOMPARE(dock.objectName(), QStringLiteral("veskDock"));
    }

    void a_clip_queued_elsewhere_appears_within_one_poll()
    {
        VeskDock dock;
        QTRY_COMPARE(title_count(dock), QStringLiteral("0"));
        const QString clip = new_clip();
        PendingQueue().add(vesk::editor::to_path(clip)); // another handle, as the pipeline's
        QTRY_COMPARE_WITH_TIMEOUT(title_count(dock), QStringLiteral("1"),
                                  VeskDock::kPollIntervalMs + 1500);
        QCOMPARE(dock.selected_clip(), clip);
        QVERIFY(button(&dock, QStringLiteral("Open Trimmer"))->isEnabled());
        QVERIFY(button(&dock, QStringLiteral("Skip"))->isEnabled());
    }

    void skipping_the_second_selects_the_first()
    {
        const QString first = new_clip(), second = new_clip();
        PendingQueue q;
        q.add(vesk::editor::to_path(first));
        q.add(vesk::editor::to_path(second));
        VeskDock dock;
        QTRY_COMPARE(title_count(dock), QStringLiteral("2"));
        QCOMPARE(dock.selected_clip(), first); // the oldest
        dock.on_clip_clicked(second);
        QCOMPARE(dock.selected_clip(), second);
        button(&dock, QStringLiteral("Skip"))->click();
        QCOMPARE(title_count(dock), QStringLiteral("1"));
        QCOMPARE(dock.selected_clip(), first);
        QVERIFY(QFile::exists(second)); // skipping leaves the file
    }

    void open_on_a_deleted_clip_removes_it_without_a_window()
    {
        const QString gone = new_clip(), next = new_clip();
        PendingQueue q;
        q.add(vesk::editor::to_path(gone));
        q.add(vesk::editor::to_path(next));
        VeskDock dock;
        QTRY_COMPARE(title_count(dock), QStringLiteral("2"));
        QCOMPARE(dock.selected_clip(), gone);
        QVERIFY(QFile::remove(gone));
        dock.show();
        const int windows = visible_windows();
        button(&dock, QStringLiteral("Open Trimmer"))->click();
        QCOMPARE(title_count(dock), QStringLiteral("1"));
        QCOMPARE(dock.selected_clip(), next);
        QCOMPARE(visible_windows(), windows);
        QCOMPARE(PendingQueue().list().size(), size_t(1));
    }

    void clear_all_empties_the_queue_and_keeps_the_files()
    {
        const QString a = new_clip(), b = new_clip();
        PendingQueue q;
        q.add(vesk::editor::to_path(a));
        q.add(vesk::editor::to_path(b));
        VeskDock dock;
        QTRY_COMPARE(title_count(dock), QStringLiteral("2"));
        button(&dock, QStringLiteral("Clear All"))->click();
        QCOMPARE(title_count(dock), QStringLiteral("0"));
        QVERIFY(dock.selected_clip().isEmpty());
        QVERIFY(!button(&dock, QStringLiteral("Open Trimmer"))->isEnabled());
        QVERIFY(QFile::exists(a) && QFile::exists(b));
    }
};

VESK_TEST_GUI_MAIN(TestVeskDock)
#include "test_vesk_dock.moc"
