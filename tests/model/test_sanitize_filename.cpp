/*
 * Table-driven Qt test of sanitize_filename. rules_data lists each input name with the exact bytes
 * expected. rules runs every row through the function with "fallback" as the fallback, compares
 * the result and checks that it is valid UTF-8. A separate case checks that the fallback itself
 * comes back as given.
 */
#include "model/sanitize_filename.h"
#include "tests/support/test_env.h"

using vesk::editor::sanitize_filename;

class TestSanitizeFilename : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void rules_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("expected");
        // Expected for rows where nothing usable is left; it must equal the fallback argument
        // passed in rules().
        const QByteArray fb = "fallback";
        QTest::newRow("invalid chars and trim")
            << QByteArray("  my:clip?.  ") << QByteArray("myclip");
        QTest::newRow("separators") << QByteArray("a/b\\c") << QByteArray("abc");
        QTest::newRow("reserved") << QByteArray("con") << QByteArray("_con");
        // A reserved name matches in any letter case and with an extension: the underscore goes in
        // front and the extension stays.
        QTest::newRow("reserved with extension") << QByteArray("Con.mp4") << QByteArray("_Con.mp4");
        // The trailing space is trimmed before the reserved check, so "nul " becomes "_nul".
        QTest::newRow("reserved trailing space") << QByteArray("nul ") << QByteArray("_nul");
        // Together with the LPT0 and COM9 rows: only a single digit from 1 to 9 after COM or LPT
        // makes the name reserved.
        QTest::newRow("COM10 is not reserved")
            << QByteArray("COM10.txt") << QByteArray("COM10.txt");
        QTest::newRow("LPT0 is not reserved") << QByteArray("LPT0") << QByteArray("LPT0");
        QTest::newRow("COM9 is") << QByteArray("com9.mkv") << QByteArray("_com9.mkv");
        QTest::newRow("only dots") << QByteArray("...") << fb;
        QTest::newRow("only invalid") << QByteArray("?*") << fb;
        QTest::newRow("empty") << QByteArray() << fb;
        // Bytes below 0x20 such as a tab are removed, while DEL (0x7f) and UTF-8 letters are kept,
        // as the next row shows.
        QTest::newRow("leading tab is a control byte")
            << QByteArray("\tclip") << QByteArray("clip");
        QTest::newRow("DEL and UTF-8 kept") << QByteArray("a\x7f"
                                                          "b Zoë")
                                            << QByteArray("a\x7f"
                                                          "b Zoë");
        QTest::newRow("inner dots kept")
            << QByteArray("game.final.mp4") << QByteArray("game.final.mp4");
        QTest::newRow("250 letters") << QByteArray(250, 'a') << QByteArray(200, 'a');
        // The cut at 200 bytes leaves 199 letters and the space; trimming after the cut then
        // removes the space.
        QTest::newRow("cut then trailing space trimmed")
            << QByteArray(199, 'a') + ' ' + QByteArray(50, 'b') << QByteArray(199, 'a');
        // "CON." plus 196 bytes is 200; the underscore makes it 201 before the cut, so one 'x' is
        // lost: the prefix is added first, then cut.
        QTest::newRow("reserved prefix then cut") << QByteArray("CON.") + QByteArray(196, 'x')
                                                  << QByteArray("_CON.") + QByteArray(195, 'x');
        // 199 ASCII bytes then a two-byte letter: a cut at 200 would split it.
        QTest::newRow("cut keeps UTF-8 whole")
            << QByteArray(199, 'a') + QByteArray("éé") << QByteArray(199, 'a');
        // 198 bytes then a four-byte emoji straddling the cut.
        QTest::newRow("cut before emoji")
            << QByteArray(198, 'a') + QByteArray("\xF0\x9F\x8E\xAE") << QByteArray(198, 'a');
    }
    void rules()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, expected);
        const std::string out = sanitize_filename(name.toStdString(), "fallback");
        QCOMPARE(QByteArray::fromStdString(out), expected);
        // Decoding to QString and back replaces invalid sequences, so the bytes match only if the
        // output is valid UTF-8.
        QVERIFY(QString::fromUtf8(out.data(), int(out.size())).toUtf8() ==
                QByteArray::fromStdString(out));
    }

    void fallback_is_returned_unchanged()
    {
        // The fallback holds spaces, a colon and a reserved name, yet it is returned untouched: it
        // is not sanitized itself.
        QCOMPARE(sanitize_filename("???", " CON: "), std::string(" CON: "));
    }
};

VESK_TEST_MAIN(TestSanitizeFilename)
#include "test_sanitize_filename.moc"
