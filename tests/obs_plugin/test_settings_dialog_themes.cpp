// The settings dialog under each theme OBS ships and under the standalone style, on
// pixels: every tab's text and every hint against what is painted behind it.
#include "obs_plugin/dialog_colors.h"
#include "obs_plugin/plugin_settings.h"
#include "obs_plugin/settings_dialog.h"
#include "tests/obs_plugin/obs_theme.h"
#include "tests/support/test_env.h"

#include <obs.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QLabel>
#include <QMetaEnum>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleFactory>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

using namespace vesk::obs_bridge;
using namespace vesk::test;

namespace {

QRgb most_common(const QImage& img)
{
    QHash<QRgb, int> counts;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            ++counts[img.pixel(x, y) | 0xff000000u];
    QRgb best = 0;
    int n = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > n) {
            n = it.value();
            best = it.key();
        }
    }
    return best;
}

struct Ink
{
    double contrast = 1.0; // the strongest pixel against the background
    QRect box;             // where pixels clearly differ from the background
};

Ink ink_of(const QImage& img)
{
    const QColor bg = QColor::fromRgb(most_common(img));
    Ink ink;
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            const double c = contrast_ratio(QColor::fromRgb(img.pixel(x, y)), bg);
            ink.contrast = std::max(ink.contrast, c);
            if (c >= 1.5)
                ink.box |= QRect(x, y, 1, 1);
        }
    }
    return ink;
}

QString shot_dir()
{
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    return dir;
}

} // namespace

class TestSettingsDialogThemes : public QObject
{
    Q_OBJECT
    obs_data_t* data = nullptr;
    QPalette standalone_palette;
    QString standalone_style; // the style is deleted when another replaces it

private Q_SLOTS:
    void initTestCase()
    {
        data = obs_data_create();
        set_plugin_setting_defaults(data);
        plugin_settings().set_data(data);
        standalone_palette = QApplication::palette();
        standalone_style = QApplication::style()->objectName();
    }

    void cleanupTestCase()
    {
        plugin_settings().set_data(nullptr);
        obs_data_release(data);
    }

    void tabs_and_hints_read_under_every_theme_data()
    {
        QTest::addColumn<QString>("theme");
        QTest::newRow("standalone") << QString();
        const QStringList themes =
            QDir(QString::fromLatin1(kThemeDir)).entryList({QStringLiteral("*.qss")}, QDir::Files);
        QVERIFY2(themes.contains(QStringLiteral("Dark.qss")), kThemeDir);
        for (const QString& t : themes)
            QTest::newRow(qPrintable(t)) << QString::fromLatin1(kThemeDir) + QLatin1Char('/') + t;
    }

    void tabs_and_hints_read_under_every_theme()
    {
        QFETCH(QString, theme);
        auto* app = static_cast<QApplication*>(QCoreApplication::instance());
        QString name = QStringLiteral("standalone");
        if (theme.isEmpty()) {
            app->setStyleSheet(QString());
            app->setPalette(standalone_palette);
        } else {
            QFile f(theme);
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QString qss = QString::fromUtf8(f.readAll());
            name = QFileInfo(theme).completeBaseName();
            QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
            app->setPalette(theme_palette(qss, QApplication::style()->standardPalette()));
            // Image urls in the sheet are relative to the themes folder.
            QDir::setCurrent(QString::fromLatin1(kThemeDir));
            app->setStyleSheet(qss);
        }

        SettingsDialog dlg(nullptr);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        auto* tabs = dlg.findChild<QTabWidget*>();
        QVERIFY(tabs);
        QTabBar* bar = tabs->tabBar();
        QCOMPARE(bar->count(), 5);

        for (int page = 0; page < tabs->count(); ++page) {
            tabs->setCurrentIndex(page);
            QCoreApplication::processEvents();
            const QImage shot = dlg.grab().toImage();
            if (page == 0 || page == 4)
                shot.save(shot_dir() + QStringLiteral("/settings_dialog_%1_tab%2.png").arg(name).arg(page));

            // Every tab, the selected one and the others, reads and is whole.
            for (int i = 0; i < bar->count(); ++i) {
                const QRect tab(bar->mapTo(&dlg, bar->tabRect(i).topLeft()), bar->tabRect(i).size());
                // The band of the text, clear of the tab's border and rounded corners.
                const QRect r(tab.left() + 4, tab.top() + tab.height() / 4, tab.width() - 8,
                              tab.height() / 2);
                const Ink ink = ink_of(shot.copy(r));
                const QString what = QStringLiteral("%1, page %2, tab \"%3\": contrast %4, ink %5..%6 in %7")
                                         .arg(name).arg(page).arg(bar->tabText(i))
                                         .arg(ink.contrast, 0, 'f', 2)
                                         .arg(ink.box.left()).arg(ink.box.right())
                                         .arg(r.width());
                QVERIFY2(ink.contrast >= 4.0, qPrintable(what));
                // Nothing clipped: the text keeps clear of the tab's sides.
                QVERIFY2(ink.box.isValid() && ink.box.left() >= 4 && ink.box.right() < r.width() - 4,
                         qPrintable(what));
            }
            // Every hint on this page reads on what is painted behind it.
            const auto hints = tabs->widget(page)->findChildren<QLabel*>(QStringLiteral("hint"));
            for (QLabel* hint : hints) {
                QVERIFY(hint->isVisible());
                const QRect r(hint->mapTo(&dlg, QPoint(0, 0)), hint->size());
                const Ink ink = ink_of(shot.copy(r));
                QVERIFY2(ink.contrast >= 4.0,
                         qPrintable(QStringLiteral("%1: hint \"%2\": contrast %3")
                                        .arg(name, hint->text().left(30))
                                        .arg(ink.contrast, 0, 'f', 2)));
            }
        }
        app->setStyleSheet(QString());
        QApplication::setStyle(QStyleFactory::create(standalone_style));
        app->setPalette(standalone_palette);
    }

    void colours_keep_their_contrast_data()
    {
        QTest::addColumn<QColor>("wanted");
        QTest::addColumn<QColor>("background");
        QTest::newRow("amber on light grey") << QColor(0xf5, 0x9e, 0x0b) << QColor(229, 229, 229);
        QTest::newRow("mid on window, OBS dark") << QColor(58, 57, 58) << QColor(58, 57, 58);
        QTest::newRow("white on light grey") << QColor(255, 254, 255) << QColor(211, 211, 211);
        QTest::newRow("grey on mid grey") << QColor(128, 128, 128) << QColor(119, 119, 119);
    }

    void colours_keep_their_contrast()
    {
        QFETCH(QColor, wanted);
        QFETCH(QColor, background);
        const QColor got = readable_color(wanted, {background}, 4.5);
        QVERIFY2(contrast_ratio(got, background) >= 4.5, qPrintable(got.name()));
        // A colour that already reads is kept.
        QCOMPARE(readable_color(got, {background}, 4.5), got);
    }
};

VESK_TEST_GUI_MAIN(TestSettingsDialogThemes)
#include "test_settings_dialog_themes.moc"
