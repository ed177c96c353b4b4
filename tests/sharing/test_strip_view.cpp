/*
 * Checks how strip_view picks the clips a strip shows, and that clip_path_key agrees with
 * same_clip_path. Each strip_view case builds queue items from plain path strings, then compares
 * the shown paths in order, plus the "more" and "total" counts. Only repeated separators make two
 * spellings the same clip; case, backslashes and a trailing separator keep them apart. The last
 * case is a seeded random comparison between the key and the pairwise path comparison.
 */
#include "model/paths.h"
#include "sharing/strip_view.h"
#include "tests/support/test_env.h"

#include <QRandomGenerator>
#include <QStringList>

#include <set>

namespace fs = std::filesystem;
using namespace vesk::queue;
using vesk::editor::to_path;
using vesk::editor::to_qstring;

namespace {

// Gives each path an item whose added_at grows with its position, so order in the list is the
// order the clips were queued.
std::vector<QueueItem> items_of(const QStringList& paths)
{
    std::vector<QueueItem> items;
    // The pre-increment makes the stamps 1, 2, 3…, so the first item carries 1, which the
    // first-occurrence case relies on.
    qint64 t = 0;
    for (const QString& p : paths)
        items.push_back({to_path(p), ++t, {}});
    return items;
}

// Turns the shown items back into strings so a whole view can be compared with one QStringList.
QStringList paths_of(const std::vector<QueueItem>& items)
{
    QStringList out;
    for (const QueueItem& item : items)
        out << to_qstring(item.path);
    return out;
}

} // namespace

class TestStripView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // "more" is the number of distinct clips left out by the bound, and "total" is the number of
    // distinct clips in the queue, whatever the bound.
    void the_newest_distinct_clips_are_shown_data()
    {
        QTest::addColumn<QStringList>("queued");
        QTest::addColumn<int>("bound");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<int>("more");
        QTest::addColumn<int>("total");
        const QStringList abc = {QStringLiteral("/c/a.mp4"), QStringLiteral("/c/b.mp4"),
                                 QStringLiteral("/c/c.mp4")};
        QTest::newRow("empty") << QStringList{} << 50 << QStringList{} << 0 << 0;
        QTest::newRow("under the bound") << abc << 50 << abc << 0 << 3;
        QTest::newRow("at the bound") << abc << 3 << abc << 0 << 3;
        // Three distinct clips and a bound of 2 keep the last two, b then c, still in queue order;
        // one is left over, so more is 1 and total 3.
        QTest::newRow("over the bound: the newest, in queue order")
            << abc << 2 << QStringList{abc[1], abc[2]} << 1 << 3;
        QTest::newRow("the same text twice")
            << QStringList{abc[0], abc[1], abc[0]} << 50 << QStringList{abc[0], abc[1]} << 0 << 2;
        // All three spellings differ only in runs of slashes, so they collapse to the first one
        // and the total is 1.
        QTest::newRow("doubled separators are the same clip")
            << QStringList{abc[0], QStringLiteral("/c//a.mp4"), QStringLiteral("//c///a.mp4")}
            << 50 << QStringList{abc[0]} << 0 << 1;
        // None of these merge: letter case and a backslash both count as different clips here.
        QTest::newRow("case and backslashes make other clips")
            << QStringList{abc[0], QStringLiteral("/c/A.mp4"), QStringLiteral("/c\\a.mp4")} << 50
            << QStringList{abc[0], QStringLiteral("/c/A.mp4"), QStringLiteral("/c\\a.mp4")} << 0
            << 3;
        // The trailing slash keeps the second spelling distinct, giving a total of 2.
        QTest::newRow("a trailing separator is another entry")
            << QStringList{abc[0], QStringLiteral("/c/a.mp4/")} << 50
            << QStringList{abc[0], QStringLiteral("/c/a.mp4/")} << 0 << 2;
        // a, b, c, c, c holds three distinct clips, so a bound of 2 shows b and c and leaves only
        // a in "more", not the repeated c's.
        QTest::newRow("duplicates do not use up the bound")
            << QStringList{abc[0], abc[1], abc[2], abc[2], abc[2]} << 2
            << QStringList{abc[1], abc[2]} << 1 << 3;
        // A bound of 0 shows nothing and counts every distinct clip in "more".
        QTest::newRow("a bound of none") << abc << 0 << QStringList{} << 3 << 3;
    }
    void the_newest_distinct_clips_are_shown()
    {
        QFETCH(QStringList, queued);
        QFETCH(int, bound);
        QFETCH(QStringList, shown);
        QFETCH(int, more);
        QFETCH(int, total);
        // The bound column is an int for the data table and is converted to the size_t that
        // strip_view takes.
        const StripView view = strip_view(items_of(queued), size_t(bound));
        QCOMPARE(paths_of(view.shown), shown);
        QCOMPARE(view.more, size_t(more));
        QCOMPARE(view.total, size_t(total));
    }

    // The first occurrence keeps its place and its item.
    void the_first_occurrence_stands_for_the_clip()
    {
        // No bound is passed, so the call's default applies; three items stay well under any bound
        // the table shows working.
        const StripView view = strip_view(items_of({QStringLiteral("/c/b.mp4"),
                                                    QStringLiteral("/c/a.mp4"),
                                                    QStringLiteral("/c//b.mp4")}));
        QCOMPARE(paths_of(view.shown),
                 (QStringList{QStringLiteral("/c/b.mp4"), QStringLiteral("/c/a.mp4")}));
        // The kept item is the first b, stamped 1, not the later doubled spelling stamped 3.
        QCOMPARE(view.shown[0].added_at, 1);
    }

    // The key agrees with the queue's own path comparison on random spellings.
    void keys_agree_with_the_path_comparison()
    {
        // A fixed seed makes the 400 random spellings the same on every run, so a failure can be
        // reproduced.
        QRandomGenerator rng(27);
        const QStringList parts = {QStringLiteral("/"), QStringLiteral("//"), QStringLiteral("a"),
                                   QStringLiteral("B"), QStringLiteral("\\"), QStringLiteral("."),
                                   QStringLiteral("é"), QStringLiteral(" ")};
        std::vector<fs::path> paths;
        for (int i = 0; i < 400; ++i) {
            QString text;
            // Each spelling joins one to six pieces, mixing slashes, backslashes, dots, case, an
            // accented letter and a space.
            const int n = 1 + int(rng.bounded(6));
            for (int k = 0; k < n; ++k)
                text += parts.at(int(rng.bounded(parts.size())));
            paths.push_back(to_path(text));
        }
        for (const fs::path& a : paths) {
            // Doubling every slash must give the same clip and the same key, in line with the
            // doubled-separator rows above.
            const fs::path doubled = to_path(to_qstring(a).replace(QLatin1Char('/'), QStringLiteral("//")));
            QVERIFY(same_clip_path(a, doubled));
            QCOMPARE(clip_path_key(a), clip_path_key(doubled));
            for (size_t j = 0; j < 40; ++j) {
                // Forty random partners per path give 16,000 pairs, including a path with itself.
                const fs::path& b = paths[size_t(rng.bounded(int(paths.size())))];
                // Equal keys must hold exactly when same_clip_path says the paths match, in both
                // directions.
                QCOMPARE(clip_path_key(a) == clip_path_key(b), same_clip_path(a, b));
            }
        }
    }
};

VESK_TEST_MAIN(TestStripView)
#include "test_strip_view.moc"
