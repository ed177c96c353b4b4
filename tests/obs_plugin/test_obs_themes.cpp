// The settings dialog under each theme OBS ships, inside a real OBS: OBS started with
// the theme chosen, the dialog opened from the Tools menu, every page shown by a click
// on its tab, and every tab's text, every hint and every list's frame checked on the
// screen's pixels. The tabs are found on the pixels themselves; the hints and lists
// where the same dialog, laid out by this test under the same theme and in OBS's fonts,
// has them, once the screen has shown that OBS's dialog is that layout (its size,
// colours and tabs alike).

#include "obs_plugin/plugin_settings.h"
#include "obs_plugin/settings_dialog.h"
#include "tests/obs_plugin/obs_desktop.h"
#include "tests/obs_plugin/obs_harness.h"
#include "tests/obs_plugin/obs_theme.h"
#include "tests/obs_plugin/text_pixels.h"
#include "tests/support/test_env.h"

#include <obs.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QStyle>
#include <QStyleFactory>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QThread>

#include <vector>

using namespace vesk::obs_bridge;
using namespace vesk::test;

namespace {

// The dialog as this test lays it out under a theme (in OBS's fonts): OBS's dialog
// must show the same layout, which gives where the hints lie.
struct DialogLayout
{
    QSize size;
    std::vector<QRect> tabs;                // in the dialog
    std::vector<std::vector<QRect>> hints;  // per page, in the dialog
    std::vector<std::vector<QRect>> lists;  // per page, in the dialog
    std::vector<QImage> pages;              // this test's own grab of each page
};

DialogLayout lay_out_dialog()
{
    DialogLayout out;
    SettingsDialog dlg(nullptr);
    dlg.setAttribute(Qt::WA_DontShowOnScreen);
    dlg.show();
    QCoreApplication::processEvents();
    auto* tabs = dlg.findChild<QTabWidget*>();
    if (!tabs)
        return out;
    out.size = dlg.size();
    QTabBar* bar = tabs->tabBar();
    for (int i = 0; i < bar->count(); ++i)
        out.tabs.emplace_back(bar->mapTo(&dlg, bar->tabRect(i).topLeft()), bar->tabRect(i).size());
    for (int page = 0; page < tabs->count(); ++page) {
        tabs->setCurrentIndex(page);
        QCoreApplication::processEvents();
        std::vector<QRect> hints;
        for (QLabel* l : tabs->widget(page)->findChildren<QLabel*>(QStringLiteral("hint")))
            hints.emplace_back(l->mapTo(&dlg, QPoint(0, 0)), l->size());
        out.hints.push_back(hints);
        std::vector<QRect> lists;
        for (QListWidget* l : tabs->widget(page)->findChildren<QListWidget*>())
            lists.emplace_back(l->mapTo(&dlg, QPoint(0, 0)), l->size());
        out.lists.push_back(lists);
        out.pages.push_back(dlg.grab().toImage().convertToFormat(QImage::Format_RGB32));
    }
    return out;
}

int channel_distance(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                     std::abs(qBlue(a) - qBlue(b))});
}

// The tabs of the dialog's tab bar as its pixels show them, left to right, whatever
// font OBS lays them out in. An unselected tab is a frame of border lines on the
// window colour, the selected one a block of the highlight, neighbours 2 px apart. The
// row a few pixels under the tabs' top edge (clear of the rounded corners) crosses
// each; the tabs reach down to the pane's top edge, seen in the gap after the first.
std::vector<QRect> find_tabs(const QImage& shot)
{
    const QRgb window = shot.pixel(4, 4);
    auto differs = [&](int x, int y) { return channel_distance(shot.pixel(x, y), window) > 12; };
    int top = -1;
    for (int y = 0; y < shot.height() / 3 && top < 0; ++y)
        for (int x = 0; x < shot.width() / 2 && top < 0; ++x)
            if (differs(x, y))
                top = y;
    if (top < 0)
        return {};
    const int row = top + 5;
    std::vector<std::pair<int, int>> runs;
    for (int x = 0; x < shot.width(); ++x) {
        if (!differs(x, row))
            continue;
        int end = x;
        while (end + 1 < shot.width() && differs(end + 1, row))
            ++end;
        runs.emplace_back(x, end);
        x = end;
    }
    auto line = [](const std::pair<int, int>& r) { return r.second - r.first < 4; };
    std::vector<std::pair<int, int>> spans;
    for (size_t i = 0; i < runs.size(); ++i) {
        if (!line(runs[i])) {
            spans.push_back(runs[i]);
        } else if (i + 1 < runs.size() && line(runs[i + 1])) {
            spans.emplace_back(runs[i].first, runs[i + 1].second);
            ++i;
        } else {
            return {}; // a lone line: this row is no row of tabs
        }
    }
    if (spans.empty())
        return {};
    const int gap = spans.front().second + 1;
    int bottom = row;
    while (bottom + 1 < shot.height() && !differs(gap, bottom + 1))
        ++bottom;
    std::vector<QRect> tabs;
    for (const auto& s : spans)
        tabs.emplace_back(QPoint(s.first, top), QPoint(s.second, bottom + 1));
    return tabs;
}

// The share of pixels of `a` and `b` (the same size) that differ by more than a
// rounding in some channel.
double differing_share(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.isNull())
        return 1.0;
    qint64 n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            n += channel_distance(a.pixel(x, y), b.pixel(x, y)) > 8;
    return double(n) / (double(a.width()) * a.height());
}

} // namespace

class TestObsThemes : public QObject
{
    Q_OBJECT
    obs_data_t* data = nullptr;
    xcb_connection_t* x = nullptr;
    QString standalone_style;

    // The dialog's window as the screen shows it (without the pointer) once it holds
    // still: two screenshots in a row alike, and unlike `before` when given. Alike
    // allows for a blinking text cursor, which never holds still.
    static QImage settled_dialog(const QString& window, const QString& shot,
                                 const QImage& before = {}, int timeout_ms = 30000)
    {
        QImage last;
        double moving = 1.0;
        double unchanged = 0.0;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeout_ms) {
            const QRect r = window_rect(window);
            const QImage now =
                screenshot(shot, false).copy(r).convertToFormat(QImage::Format_RGB32);
            auto alike = [](const QImage& a, const QImage& b) {
                return !a.isNull() && !b.isNull() && differing_share(a, b) < 0.0005;
            };
            if (alike(now, last) && !alike(now, before))
                return now;
            moving = differing_share(now, last);
            unchanged = before.isNull() ? 0.0 : 1.0 - differing_share(now, before);
            last = now;
            QThread::msleep(200);
        }
        // For the report: what the screen showed last, and why it did not count.
        const QString kept = QDir(QCoreApplication::applicationDirPath())
                                 .filePath(QFileInfo(shot).path() + QStringLiteral("/unsettled.png"));
        last.save(kept);
        qInfo("the window %s did not settle: the last two screenshots differ in %.3f %% of the "
              "pixels, the last and the one before the action are alike in %.3f %% (%s)",
              qPrintable(window), 100.0 * moving, 100.0 * unchanged, qPrintable(kept));
        return {};
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X server");
        data = obs_data_create();
        set_plugin_setting_defaults(data);
        plugin_settings().set_data(data);
        standalone_style = QApplication::style()->objectName();
        QVERIFY2(load_obs_fonts() > 0, kObsProgram);
        x = xcb_connect(nullptr, nullptr);
        QVERIFY(!xcb_connection_has_error(x));
    }

    void cleanupTestCase()
    {
        if (x)
            xcb_disconnect(x);
        plugin_settings().set_data(nullptr);
        obs_data_release(data);
    }

    void settings_dialog_reads_in_obs_under_every_theme_data()
    {
        QTest::addColumn<QString>("theme");
        const QStringList themes =
            QDir(QString::fromLatin1(kThemeDir)).entryList({QStringLiteral("*.qss")}, QDir::Files);
        QVERIFY2(themes.contains(QStringLiteral("Dark.qss")), kThemeDir);
        for (const QString& t : themes)
            QTest::newRow(qPrintable(QFileInfo(t).completeBaseName())) << QFileInfo(t).completeBaseName();
    }

    void settings_dialog_reads_in_obs_under_every_theme()
    {
        QFETCH(QString, theme);
        const QString here = QDir::currentPath();
        QVERIFY(apply_obs_theme(QString::fromLatin1(kThemeDir) + QLatin1Char('/') + theme +
                                QStringLiteral(".qss")));
        const DialogLayout layout = lay_out_dialog();
        qApp->setStyleSheet(QString());
        QApplication::setStyle(QStyleFactory::create(standalone_style));
        QDir::setCurrent(here);
        QCOMPARE(layout.tabs.size(), size_t(5));

        const QString root = sandbox_root() + QStringLiteral("/obs-") + theme;
        ObsOptions opt;
        opt.root = root;
        opt.recording_folder = root + QStringLiteral("/rec");
        opt.module_path = QStringLiteral(VESK_PLUGIN_MODULE);
        opt.module_data_dir = QStringLiteral(VESK_PLUGIN_DATA);
        opt.theme = theme;
        ObsInstance obs(opt);
        QVERIFY2(obs.start(), qPrintable(obs.error()));

        const QStringList dialogs = pick_last_menu_entry(
            x, QStringLiteral("t"), QStringLiteral("^Vesk Clips Settings$"),
            QStringLiteral("screenshots/obs_theme_%1_tools_menu.png").arg(theme));
        QCOMPARE(dialogs.size(), 1);
        const QString dialog = dialogs.value(0);
        const QString screen = QStringLiteral("screenshots/obs_theme_screen.png");
        // The pointer to the dialog's margin, where it lights up nothing and calls up no
        // tooltip; then a person waits for the menu to close and the dialog to be drawn.
        const QPoint corner = window_rect(dialog).topLeft() + QPoint(4, 4);
        xdotool({QStringLiteral("mousemove"), QString::number(corner.x()),
                 QString::number(corner.y())});
        QTRY_COMPARE_WITH_TIMEOUT(popups_shown(x), 0, 30000);
        QImage shot;
        std::vector<QRect> tabs;
        QElapsedTimer drawn;
        drawn.start();
        do {
            shot = settled_dialog(dialog, screen);
            tabs = find_tabs(shot);
        } while (tabs.size() != layout.tabs.size() && drawn.elapsed() < 30000);
        QVERIFY2(!shot.isNull(), "the dialog did not hold still");
        shot.save(QDir(QCoreApplication::applicationDirPath())
                      .filePath(QStringLiteral("screenshots/obs_theme_%1_opened.png").arg(theme)));
        // Every tab to be seen: once only the selected one was, the others painted in
        // the window's colour.
        QVERIFY2(tabs.size() == layout.tabs.size(),
                 qPrintable(QStringLiteral("%1: %2 of %3 tabs seen on the screen")
                                .arg(theme)
                                .arg(tabs.size())
                                .arg(layout.tabs.size())));
        // OBS lays the tabs out as this test did: each painted tab inside the place
        // measured here, short of it by no more than the tab's margins.
        for (size_t i = 0; i < tabs.size(); ++i) {
            const QRect& measured = layout.tabs[i];
            QVERIFY2(tabs[i].left() >= measured.left() - 1 &&
                         tabs[i].right() <= measured.right() + 1 &&
                         tabs[i].width() >= measured.width() - 6,
                     qPrintable(QStringLiteral("%1: tab %2 at %3..%4, laid out here at %5..%6")
                                    .arg(theme)
                                    .arg(i)
                                    .arg(tabs[i].left())
                                    .arg(tabs[i].right())
                                    .arg(measured.left())
                                    .arg(measured.right())));
        }
        for (int page = 0; page < int(layout.tabs.size()); ++page) {
            if (page > 0) {
                // A click on the page's tab, then the pointer to the dialog's margin,
                // where it lights up nothing. OBS 29 throws away the X events its
                // graphics thread finds queued on Qt's connection before each swap, so
                // now and then the click never reaches the dialog (more often on a busy
                // machine); a person who sees nothing happen clicks again.
                QImage page_shot;
                for (int attempt = 0; attempt < 3 && page_shot.isNull(); ++attempt) {
                    const QRect placed = window_rect(dialog);
                    const QPoint origin = placed.topLeft();
                    const QPoint tab = origin + tabs[size_t(page)].center();
                    click_at(tab);
                    xdotool({QStringLiteral("mousemove"), QString::number(origin.x() + 4),
                             QString::number(origin.y() + 4)});
                    page_shot = settled_dialog(dialog, screen, shot, 10000);
                    if (page_shot.isNull())
                        qInfo("%s, page %d: the click at %d,%d on its tab (the dialog at %d,%d "
                              "%dx%d) changed nothing",
                              qPrintable(theme), page, tab.x(), tab.y(), placed.x(), placed.y(),
                              placed.width(), placed.height());
                }
                shot = page_shot;
                QVERIFY2(!shot.isNull(), "the dialog did not show the page");
            }
            const QString name = QStringLiteral("%1, page %2").arg(theme).arg(page);
            const QDir here_dir(QCoreApplication::applicationDirPath());
            shot.save(here_dir.filePath(
                QStringLiteral("screenshots/obs_theme_%1_page%2.png").arg(theme).arg(page)));
            const QImage& mine = layout.pages[size_t(page)];
            mine.save(here_dir.filePath(QStringLiteral("screenshots/obs_theme_%1_page%2_laid_out_here.png")
                                            .arg(theme)
                                            .arg(page)));
            // OBS shows the dialog at this test's size, in the theme's window colour.
            QCOMPARE(shot.size(), layout.size);
            QCOMPARE(shot.pixelColor(4, 4).name(), mine.pixelColor(4, 4).name());
            // And the dialog OBS shows is the one laid out here, but for the buttons'
            // words in OBS's language and the text cursor: what this test and the
            // offscreen one measure is what a streamer sees.
            const double differing = differing_share(shot, mine);
            qInfo("%s: %.1f %% of the pixels differ from this test's own grab", qPrintable(name),
                  100.0 * differing);
            QVERIFY2(differing < 0.02, qPrintable(name));

            // The tabs stay where they were, the clicked one now selected.
            QCOMPARE(int(find_tabs(shot).size()), int(layout.tabs.size()));
            for (size_t i = 0; i < tabs.size(); ++i) {
                const QString fault =
                    tab_text_fault(shot, tabs[i], QStringLiteral("%1, tab %2").arg(name).arg(i));
                QVERIFY2(fault.isEmpty(), qPrintable(fault));
            }
            // Each list of the page shows its frame on what OBS paints around it, so the
            // empty alias list is seen.
            for (const QRect& r : layout.lists[size_t(page)]) {
                const QString fault = frame_fault(
                    shot, r, QStringLiteral("%1, list at %2,%3").arg(name).arg(r.x()).arg(r.y()));
                QVERIFY2(fault.isEmpty(), qPrintable(fault));
            }
            // Each hint of the page reads on what OBS paints behind it.
            for (const QRect& r : layout.hints[size_t(page)]) {
                const QString fault =
                    hint_fault(shot, r, QStringLiteral("%1, hint at %2,%3").arg(name).arg(r.x()).arg(r.y()));
                QVERIFY2(fault.isEmpty(), qPrintable(fault));
            }
        }
        // Escape closes it; a key OBS threw away (above) is pressed again.
        QStringList still_open;
        for (int attempt = 0; attempt < 3 && (attempt == 0 || !still_open.isEmpty()); ++attempt) {
            const bool focused = focus(dialog);
            QVERIFY(focused || attempt > 0); // a late close may beat the second press
            xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
            still_open = wait_for_window(QStringLiteral("^Vesk Clips Settings$"), 0, 10000);
            if (!still_open.isEmpty())
                qInfo("%s: Escape left the dialog open", qPrintable(theme));
        }
        QCOMPARE(still_open.size(), 0);
        QCOMPARE(obs.interrupt(), 0);
    }
};

VESK_TEST_GUI_MAIN(TestObsThemes)
#include "test_obs_themes.moc"
