/*
 * Tests replay_buffer_seconds, which reads the replay length from a profile's ini, and
 * AppSampleRing, which keeps the most recent app paths up to a capacity set by reset(). clear()
 * brings the capacity back to zero, and a ring with capacity zero keeps nothing. most_recorded
 * picks the most frequent path, breaks ties by recency, and calls its callback only when the ring
 * holds no sample.
 */
#include "obs_plugin/app_sampler.h"
#include "tests/support/test_env.h"

#include <util/config-file.h>

#include <QRandomGenerator>

namespace fs = std::filesystem;
using namespace vesk::obs_bridge;

class TestAppSampler : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row traces a profile rule: Mode=Simple reads [SimpleOutput], while another mode or no
    // mode reads [AdvOut]; a missing, zero or negative RecRBTime gives 60, and 5 is kept, so small
    // positive values are not raised.
    void replay_seconds_from_profile_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<int>("seconds");
        QTest::newRow("simple 15")
            << QByteArray("[Output]\nMode=Simple\n[SimpleOutput]\nRecRBTime=15\n"
                          "[AdvOut]\nRecRBTime=20\n")
            << 15;
        QTest::newRow("advanced 300") << QByteArray("[Output]\nMode=Advanced\n[SimpleOutput]\n"
                                                    "RecRBTime=15\n[AdvOut]\nRecRBTime=300\n")
                                      << 300;
        QTest::newRow("no mode reads AdvOut") << QByteArray("[AdvOut]\nRecRBTime=45\n") << 45;
        QTest::newRow("missing") << QByteArray("[Output]\nMode=Simple\n") << 60;
        QTest::newRow("zero") << QByteArray("[Output]\nMode=Simple\n[SimpleOutput]\nRecRBTime=0\n")
                              << 60;
        QTest::newRow("negative") << QByteArray("[AdvOut]\nRecRBTime=-5\n") << 60;
        QTest::newRow("five") << QByteArray("[AdvOut]\nRecRBTime=5\n") << 5;
    }

    void replay_seconds_from_profile()
    {
        QFETCH(QByteArray, ini);
        QFETCH(int, seconds);
        config_t* cfg = nullptr;
        // config_open_string parses the ini text in memory, so no profile file is needed.
        QCOMPARE(config_open_string(&cfg, ini.constData()), CONFIG_SUCCESS);
        QCOMPARE(replay_buffer_seconds(cfg), seconds);
        config_close(cfg);
    }

    void no_profile_means_sixty() { QCOMPARE(replay_buffer_seconds(nullptr), 60); }

    // reset(5) gives capacity 8 while reset(300) keeps 300, so 8 is a floor; after twenty adds to
    // a ring of 8, only 8 samples remain.
    void capacity_is_at_least_eight_and_zero_when_stopped()
    {
        AppSampleRing ring;
        QCOMPARE(ring.capacity(), size_t(0));
        ring.add("/usr/bin/a");
        QCOMPARE(ring.size(), size_t(0)); // idle: nothing is kept
        ring.reset(5);
        QCOMPARE(ring.capacity(), size_t(8));
        for (int i = 0; i < 20; ++i)
            ring.add("/usr/bin/a");
        QCOMPARE(ring.size(), size_t(8));
        ring.reset(300);
        QCOMPARE(ring.capacity(), size_t(300));
        QCOMPARE(ring.size(), size_t(0)); // a restart does not mix runs
        ring.clear();
        QCOMPARE(ring.capacity(), size_t(0));
    }

    // With capacity 10, the thirty old samples are all pushed out by the ten that follow, leaving
    // 6 game to 4 browser whatever the shuffle; the fixed seed makes the order the same on every
    // run.
    void most_frequent_wins_and_a_tie_goes_to_the_most_recent()
    {
        AppSampleRing ring;
        ring.reset(10);
        // 6 of the last 10 for the game, shuffled with 4 of the browser; earlier
        // samples have fallen out.
        for (int i = 0; i < 30; ++i)
            ring.add("/usr/bin/old");
        QStringList order;
        for (int i = 0; i < 6; ++i)
            order << QStringLiteral("/opt/game");
        for (int i = 0; i < 4; ++i)
            order << QStringLiteral("/usr/bin/browser");
        QRandomGenerator gen(42);
        for (int i = order.size() - 1; i > 0; --i)
            order.swapItemsAt(i, static_cast<int>(gen.bounded(i + 1)));
        for (const QString& p : order)
            ring.add(p.toStdString());
        QCOMPARE(ring.most_recorded({}), fs::path("/opt/game"));

        // Alternating four of each into a ring of 8 ties them 4 to 4; swapping the roles on the
        // second run shows the winner is whichever path was added last, not a fixed one.
        for (int run = 0; run < 2; ++run) {
            AppSampleRing tie;
            tie.reset(8);
            const fs::path first = run ? "/b" : "/a", second = run ? "/a" : "/b";
            for (int i = 0; i < 4; ++i) {
                tie.add(first);
                tie.add(second);
            }
            QCOMPARE(tie.most_recorded({}), second);
        }
    }

    // The callback runs once while the ring is empty; asked staying at 1 proves it is skipped once
    // a sample is held.
    void without_samples_the_foreground_app_is_asked()
    {
        AppSampleRing ring;
        ring.reset(60);
        int asked = 0;
        QCOMPARE(ring.most_recorded([&] {
            ++asked;
            return fs::path("/now/in/front");
        }),
                 fs::path("/now/in/front"));
        QCOMPARE(asked, 1);
        ring.add("/sampled");
        QCOMPARE(ring.most_recorded([&] {
            ++asked;
            return fs::path("/now/in/front");
        }),
                 fs::path("/sampled"));
        QCOMPARE(asked, 1);
    }
};

VESK_TEST_MAIN(TestAppSampler)
#include "test_app_sampler.moc"
