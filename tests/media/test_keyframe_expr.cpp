/*
 * Checks the helpers that turn keyframes into filter text. keyframed_expr turns a time-to-value
 * map into a nested if(lt(t,…)) expression. The append_*_entries functions turn keyed values into
 * timed command entries. eq_keyframe_commands and color_keyframe_commands join those entries into
 * semicolon-separated scripts. The expected strings fix the exact formatting, ordering and number
 * mapping that each helper must keep.
 */
#include "media/graph/keyframe_expr.h"
#include "tests/support/test_env.h"

using namespace vesk::editor;

// Lets KeyframeMap be used as a column type in the data-driven rows below.
Q_DECLARE_METATYPE(vesk::editor::KeyframeMap)

class TestKeyframeExpr : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void step_expression_data()
    {
        QTest::addColumn<KeyframeMap>("keys");
        QTest::addColumn<double>("base");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty map is the base") << KeyframeMap{} << 1.0 << 4 << "1.0000";
        // Before the first key's time the base applies; each key's value then holds until the next
        // key's time, and the last value holds from there on.
        QTest::newRow("two keys") << KeyframeMap{{1.0, 2.0}, {3.0, 5.0}} << 1.0 << 4
                                  << "if(lt(t,1.0000),1.0000,if(lt(t,3.0000),2.0000,5.0000))";
        QTest::newRow("key at zero")
            << KeyframeMap{{0.0, 7.0}} << 3.0 << 1 << "if(lt(t,0.0),3.0,7.0)";
        // Times are printed with the requested decimals, so 1.21 and 1.24 both appear as 1.2, and
        // neither condition is dropped.
        QTest::newRow("times print alike") << KeyframeMap{{1.21, 4.0}, {1.24, 6.0}} << 0.0 << 1
                                           << "if(lt(t,1.2),0.0,if(lt(t,1.2),4.0,6.0))";
        // At one decimal 1.26 prints as 1.3, and a negative value keeps its sign.
        QTest::newRow("key rounds up")
            << KeyframeMap{{1.26, -12.7}} << 0.0 << 1 << "if(lt(t,1.3),0.0,-12.7)";
        QTest::newRow("rotation decimals")
            << KeyframeMap{{2.0, 90.0}} << 0.0 << 5 << "if(lt(t,2.00000),0.00000,90.00000)";
    }
    void step_expression()
    {
        QFETCH(KeyframeMap, keys);
        QFETCH(double, base);
        QFETCH(int, decimals);
        QFETCH(QString, expected);
        QCOMPARE(keyframed_expr(keys, base, decimals), expected);
    }

    void entry_mapping()
    {
        QList<SendCmdEntry> entries;
        append_sendcmd_entries(entries, {{0.5, 0.25}}, QStringLiteral("brightness"));
        append_lift_entries(entries, {{1.0, 150.0}, {2.0, -150.0}, {3.0, 20.0}},
                            QStringLiteral("rs"));
        append_gain_entries(entries, {{1.0, 2.5}, {2.0, 0.2}}, QStringLiteral("rh"));
        // Expected values in append order: lift values 150, -150 and 20 come out as 1.0, -1.0 and
        // 0.2, and gain values 2.5 and 0.2 come out as 1.0 and -0.8.
        const QList<double> values{0.25, 1.0, -1.0, 0.2, 1.0, -0.8};
        QCOMPARE(entries.size(), values.size());
        for (int i = 0; i < entries.size(); ++i)
            QCOMPARE(qRound(entries[i].value * 1000), qRound(values[i] * 1000));
        QCOMPARE(entries[0].name, QStringLiteral("brightness"));
        // The fourth entry is the third lift key, which shows that each key keeps its own time.
        QCOMPARE(entries[3].t, 3.0);
    }

    void eq_script()
    {
        ClipEffects fx;
        // With no keyed parameters the script is an empty string.
        QCOMPARE(eq_keyframe_commands(fx), QString());
        fx.brightness_keyframes = {{0.5, 0.2}, {2.0, -0.1}};
        QCOMPARE(eq_keyframe_commands(fx),
                 QStringLiteral("0.500 eq brightness 0.200;2.000 eq brightness -0.100"));
        fx.contrast_keyframes = {{1.25, 1.3}};
        fx.gamma_b_keyframes = {{0.0, 25.0}}; // keyed gamma is sent unclamped
        // Commands from all parameters are merged in time order rather than grouped by parameter,
        // and each time and value is printed with three decimals.
        QCOMPARE(eq_keyframe_commands(fx),
                 QStringLiteral("0.000 eq gamma_b 25.000;0.500 eq brightness 0.200;"
                                "1.250 eq contrast 1.300;2.000 eq brightness -0.100"));
    }

    void scripts_address_named_instances()
    {
        ClipEffects fx;
        fx.saturation_keyframes = {{1.0, 0.0}};
        fx.tint_keyframes = {{1.0, -60.0}};
        // The optional second argument replaces the filter name in every command, so a script can
        // address a named instance.
        QCOMPARE(eq_keyframe_commands(fx, QStringLiteral("eq@c3")),
                 QStringLiteral("1.000 eq@c3 saturation 0.000"));
        QCOMPARE(color_keyframe_commands(fx, QStringLiteral("colorbalance@c3")),
                 QStringLiteral("1.000 colorbalance@c3 gh 0.300"));
    }

    void colorbalance_script()
    {
        ClipEffects fx;
        QCOMPARE(color_keyframe_commands(fx), QString());
        fx.temperature_keyframes = {{2.0, 300.0}};
        fx.lift_g_keyframes = {{1.0, 150.0}};
        fx.gain_b_keyframes = {{3.0, 0.2}};
        // Temperature 300 yields two commands at its time, rh 0.5 and bh -0.5. Lift_g 150 and
        // gain_b 0.2 land on gs and bh with the same mapping as in entry_mapping.
        QCOMPARE(color_keyframe_commands(fx),
                 QStringLiteral("1.000 colorbalance gs 1.000;2.000 colorbalance rh 0.500;"
                                "2.000 colorbalance bh -0.500;3.000 colorbalance bh -0.800"));
    }

    void numbers_ignore_the_locale()
    {
        // The test main runs under de_DE: a locale-following number would show a comma.
        ClipEffects fx;
        fx.brightness_keyframes = {{0.5, 0.125}};
        QVERIFY(!eq_keyframe_commands(fx).contains(QLatin1Char(',')));
        // Large values also print without group separators.
        QCOMPARE(keyframed_expr({}, 1234567.5, 1), QStringLiteral("1234567.5"));
    }
};

VESK_TEST_MAIN(TestKeyframeExpr)
#include "test_keyframe_expr.moc"
