// The editor window as OBS shows it: under each of OBS's themes, at OBS's default width
// of 1280 pixels, with a clip selected so the inspector shows its panels. Every label
// and button text must be whole; the transport's speed buttons were cut to "2!" once.
#include "tests/obs_plugin/obs_theme.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/test_env.h"
#include "window/clip_editor_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QStyle>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>

using namespace vesk::test;

namespace {

QString plain_text(QString text)
{
    // A single "&" marks a mnemonic and takes no room; "&&" is one ampersand.
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    return text;
}

// The visible texts under `root` that do not fit their widget, across or up, with what
// they need.
QStringList clipped_texts(QWidget* root)
{
    QStringList out;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(root) || w->width() <= 0)
            continue;
        if (auto* label = qobject_cast<QLabel*>(w)) {
            const QString text = label->text();
            if (text.isEmpty() || label->wordWrap() || Qt::mightBeRichText(text) ||
                text.contains(QLatin1Char('\n')))
                continue;
            const int need = label->fontMetrics().horizontalAdvance(plain_text(text));
            const int have = label->contentsRect().width() - 2 * label->margin();
            if (need > have)
                out << QStringLiteral("label \"%1\" (%2): needs %3, has %4")
                           .arg(text, label->objectName())
                           .arg(need)
                           .arg(have);
            // A row squeezed below its text's height: a panel crushed instead of scrolled.
            const int need_height = label->fontMetrics().height();
            const int have_height = label->contentsRect().height() - 2 * label->margin();
            if (need_height > have_height)
                out << QStringLiteral("label \"%1\" (%2): %3 px high, its text needs %4")
                           .arg(text, label->objectName())
                           .arg(have_height)
                           .arg(need_height);
        } else if (auto* button = qobject_cast<QPushButton*>(w)) {
            const QString text = plain_text(button->text());
            if (text.isEmpty())
                continue;
            // The style centres the label on the button; a text wider than the
            // button, less its frame, is cut at both ends.
            int need = button->fontMetrics().horizontalAdvance(text);
            if (!button->icon().isNull())
                need += button->iconSize().width() + 4;
            const QRect room = button->rect().adjusted(2, 0, -2, 0);
            if (need > room.width())
                out << QStringLiteral("button \"%1\" (%2): needs %3, has %4")
                           .arg(text, button->objectName())
                           .arg(need)
                           .arg(room.width());
        } else if (qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w)) {
            auto* button = static_cast<QAbstractButton*>(w);
            if (!button->text().isEmpty() && button->sizeHint().width() > button->width())
                out << QStringLiteral("check \"%1\": needs %2, has %3")
                           .arg(button->text())
                           .arg(button->sizeHint().width())
                           .arg(button->width());
        }
    }
    return out;
}

} // namespace

class TestEditorInObsTheme : public QObject
{
    Q_OBJECT
    QTemporaryDir tmp;
    QString clip;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        clip = tmp.filePath(QStringLiteral("Replay 2026-07-03 14-05-09.mp4"));
        QVERIFY(make_test_clip(clip, 2.0, 320, 180, 30.0, 30, 1));
    }

    void every_text_is_whole_at_1280_pixels_data()
    {
        QTest::addColumn<QString>("theme");
        const QStringList themes =
            QDir(QString::fromLatin1(kThemeDir)).entryList({QStringLiteral("*.qss")}, QDir::Files);
        QVERIFY2(themes.contains(QStringLiteral("Yami.qss")), kThemeDir);
        for (const QString& t : themes)
            QTest::newRow(qPrintable(t)) << QString::fromLatin1(kThemeDir) + QLatin1Char('/') + t;
    }

    void every_text_is_whole_at_1280_pixels()
    {
        QFETCH(QString, theme);
        auto* app = static_cast<QApplication*>(QCoreApplication::instance());
        QFile f(theme);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString qss = QString::fromUtf8(f.readAll());
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        app->setPalette(theme_palette(qss, QApplication::style()->standardPalette()));
        const QString here = QDir::currentPath();
        QDir::setCurrent(QString::fromLatin1(kThemeDir)); // the sheet's image urls
        app->setStyleSheet(qss);

        {
            // As the dock opens it inside OBS: a software-drawn preview.
            vesk::editor::PlayerOutputs preview;
            preview.software_video = true;
            vesk::editor::ClipEditorWindow window(clip.toStdString(), nullptr, preview);
            window.resize(1280, 800);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            auto imported = [&] {
                for (QLabel* l : window.statusBar()->findChildren<QLabel*>())
                    if (l->text().startsWith(QLatin1String("Imported")))
                        return true;
                return false;
            };
            QTRY_VERIFY_WITH_TIMEOUT(imported(), 30000);
            window.on_clip_selected(0); // the inspector shows the clip's panels
            auto panels_shown = [&] {
                for (QLabel* l : window.findChildren<QLabel*>())
                    if (l->isVisibleTo(&window) &&
                        l->text().startsWith(QLatin1String("Select a clip")))
                        return false;
                return true;
            };
            QTRY_VERIFY_WITH_TIMEOUT(panels_shown(), 10000);
            // The layout settles over a few turns of the event loop.
            QStringList clipped = clipped_texts(&window);
            for (int turn = 0; turn < 50 && !clipped.isEmpty(); ++turn) {
                QTest::qWait(100);
                clipped = clipped_texts(&window);
            }
            const QString dir =
                QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
            QDir().mkpath(dir);
            window.grab().save(
                dir +
                QStringLiteral("/editor_in_obs_%1.png").arg(QFileInfo(theme).completeBaseName()));
            QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(QLatin1Char('\n'))));
            window.close();
        }
        app->setStyleSheet(QString());
        QDir::setCurrent(here);
    }
};

VESK_TEST_GUI_MAIN(TestEditorInObsTheme)
#include "test_editor_in_obs_theme.moc"
