#include "platform/qt_compat.h"
#include "tests/support/test_env.h"

#include <QBuffer>

class TestQtCompat : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The header is usable on its own, and a stream set to UTF-8 writes UTF-8 whatever
    // the Qt version's default codec.
    void utf8_stream_writes_utf8()
    {
#if !VESK_QT6
        // Qt 5 streams start with the locale's codec; make it one that is not UTF-8, so
        // only set_utf8 can make this pass.
        QTextCodec* const locale_codec = QTextCodec::codecForLocale();
        QTextCodec::setCodecForLocale(QTextCodec::codecForName("ISO-8859-1"));
        struct Restore
        {
            QTextCodec* codec;
            ~Restore() { QTextCodec::setCodecForLocale(codec); }
        } restore{locale_codec};
#endif
        QByteArray bytes;
        QBuffer buffer(&bytes);
        QVERIFY(buffer.open(QIODevice::WriteOnly));
        QTextStream out(&buffer);
        vesk::compat::set_utf8(out);
        out << QStringLiteral("Zoë Видео \U0001F3AE");
        out.flush();
        QCOMPARE(bytes, QStringLiteral("Zoë Видео \U0001F3AE").toUtf8());
    }
};

VESK_TEST_MAIN(TestQtCompat)
#include "test_qt_compat.moc"
