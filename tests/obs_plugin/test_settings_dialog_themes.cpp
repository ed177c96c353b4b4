// The settings dialog under each theme OBS ships and under the standalone style, on
// pixels: every tab's text and every hint against what is painted behind it, and the
// frame of every list against the page.
#include "obs_plugin/dialog_colors.h"
#include "obs_plugin/plugin_settings.h"
#include "obs_plugin/settings_dialog.h"
#include "tests/obs_plugin/obs_theme.h"
#include "tests/obs_plugin/text_pixels.h"
#include "tests/support/test_env.h"

#include <obs.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QLabel>
#include <QListWidget>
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
        // OBS's themes name the fonts OBS carries; without them the dialog would be laid
        // out here in wider letters than OBS shows.
        QVERIFY2(load_obs_fonts() > 0, kObsProgram);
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
            name = QFileInfo(theme).completeBaseName();
            QVERIFY(apply_obs_theme(theme));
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
            if (page == 0 || page == 3 || page == 4)
                shot.save(shot_dir() + QStringLiteral("/settings_dialog_%1_tab%2.png").arg(name).arg(page));

            // Every tab, the selected one and the others, reads and is whole.
            for (int i = 0; i < bar->count(); ++i) {
                const QRect tab(bar->mapTo(&dlg, bar->tabRect(i).topLeft()), bar->tabRect(i).size());
                const QString fault = tab_text_fault(
                    shot, tab, QStringLiteral("%1, page %2, tab \"%3\"").arg(name).arg(page).arg(bar->tabText(i)));
                QVERIFY2(fault.isEmpty(), qPrintable(fault));
            }
            // Every list on this page shows its frame, empty as it is.
            for (QListWidget* list : tabs->widget(page)->findChildren<QListWidget*>()) {
                QVERIFY(list->isVisible());
                const QRect r(list->mapTo(&dlg, QPoint(0, 0)), list->size());
                const QString fault =
                    frame_fault(shot, r, QStringLiteral("%1, page %2, list").arg(name).arg(page));
                QVERIFY2(fault.isEmpty(), qPrintable(fault));
            }
            // Every hint on this page reads on what is painted behind it.
            const auto hints = tabs->widget(page)->findChildren<QLabel*>(QStringLiteral("hint"));
            for (QLabel* hint : hints) {
                QVERIFY(hint->isVisible());
                const QRect r(hint->mapTo(&dlg, QPoint(0, 0)), hint->size());
                const QString fault = hint_fault(
                    shot, r, QStringLiteral("%1: hint \"%2\"").arg(name, hint->text().left(30)));
                QVERIFY2(fault.isEmpty(), qPrintable(fault));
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
