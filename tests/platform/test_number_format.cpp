/*
 * Tests fixed, which must print a double with a dot as the decimal separator whatever the process
 * locale. runs_under_a_comma_locale first checks that the C library and QLocale both use a comma,
 * so the fixed_text rows run under a locale that would otherwise give "0,500". The rows cover
 * rounding, no digit grouping, no exponent, and what happens with NaN, infinity and negative
 * decimal counts.
 */
#include "platform/number_format.h"
#include "tests/support/test_env.h"

#include <QLocale>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>

using vesk::platform::fixed;

class TestNumberFormat : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void runs_under_a_comma_locale()
    {
        // The whole suite runs under de_DE: prove the locale really took effect, or
        // every locale test below would pass for the wrong reason.
        QCOMPARE(QString::fromLatin1(std::localeconv()->decimal_point), QStringLiteral(","));
        QCOMPARE(QLocale().decimalPoint(), QLatin1Char(','));
        char buf[16];
        std::snprintf(buf, sizeof buf, "%.1f", 0.5);
        QCOMPARE(QString::fromLatin1(buf), QStringLiteral("0,5"));
    }

    void fixed_text_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<QString>("expected");
        QTest::newRow("half") << 0.5 << 3 << "0.500";
        QTest::newRow("negative") << -1.25 << 2 << "-1.25";
        QTest::newRow("rounding") << 2.0 / 3.0 << 4 << "0.6667";
        // Under de_DE, QLocale would insert group separators here; the expected text has none.
        QTest::newRow("no grouping") << 1234567.0 << 1 << "1234567.0";
        QTest::newRow("no exponent, large") << 1e21 << 0 << "1000000000000000000000";
        QTest::newRow("no exponent, tiny") << 1e-9 << 3 << "0.000";
        QTest::newRow("zero decimals") << 29.97 << 0 << "30";
        // A negative decimal count behaves like 0: 3.7 gives "4".
        QTest::newRow("negative decimals") << 3.7 << -2 << "4";
        // NaN and infinity both print as zero with the requested number of decimals.
        QTest::newRow("nan") << std::nan("") << 3 << "0.000";
        QTest::newRow("inf") << std::numeric_limits<double>::infinity() << 1 << "0.0";
    }
    void fixed_text()
    {
        QFETCH(double, value);
        QFETCH(int, decimals);
        QFETCH(QString, expected);
        QCOMPARE(fixed(value, decimals), expected);
    }
};

VESK_TEST_MAIN(TestNumberFormat)
#include "test_number_format.moc"
