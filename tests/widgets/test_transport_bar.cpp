/*
 * Tests TransportBar: the time text, each button's tooltip, object name, fixed size and the one
 * signal it emits, the speed buttons' active property, the layout order and margins, and wrapping
 * into two rows when narrow. It also checks the play/pause icon swap, icon contrast on light and
 * dark palettes, and svg_icon's recolouring. Buttons and labels are found by tooltip or object
 * name, so changing either string breaks these lookups. The GUI tests show real windows and wait
 * for them to be exposed before checking geometry.
 */
#include "widgets/svg_icon.h"
#include "widgets/transport_bar.h"
#include "widgets/transport_icons.h"

#include "tests/support/test_env.h"

#include <QApplication>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <QStyle>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace vesk::editor;

namespace {

// Returns the first child button whose tooltip matches exactly, or null if none does. Callers
// check the result with QVERIFY before using it.
QPushButton* button_with_tip(const TransportBar& bar, const QString& tip)
{
    for (QPushButton* b : bar.findChildren<QPushButton*>()) {
        if (b->toolTip() == tip)
            return b;
    }
    return nullptr;
}

// Renders at the given size and converts to ARGB32, so two renders compare pixel for pixel, alpha
// included.
QImage icon_image(const QIcon& icon, int size)
{
    return icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
}

} // namespace

class TestTransportBar : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The format is M:SS.hh with minutes never rolled into hours. The value is rounded to
    // hundredths, and the carry reaches the minutes. Negative and NaN inputs read as zero, and
    // infinity is capped at 16666666666:40.00, which is 1e12 s.
    void format_time_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("75.5") << 75.5 << "1:15.50";
        QTest::newRow("zero") << 0.0 << "0:00.00";
        QTest::newRow("negative") << -1.0 << "0:00.00";
        QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << "0:00.00";
        QTest::newRow("infinity is capped")
            << std::numeric_limits<double>::infinity() << "16666666666:40.00";
        QTest::newRow("59.999 rounds into the next minute") << 59.999 << "1:00.00";
        QTest::newRow("59.994 stays") << 59.994 << "0:59.99";
        QTest::newRow("minutes are not split into hours") << 3725.0 << "62:05.00";
        QTest::newRow("12.3") << 12.3 << "0:12.30";
    }
    void format_time()
    {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        // The tests run under de_DE: a locale-following formatter would write "0:12,30".
        QCOMPARE(vesk::editor::format_time(seconds), text);
    }

    // The size and icon columns give a fixed size, minimum equal to maximum, and the icon size.
    // The Split row passes an invalid QSize, which selects the text-button checks instead.
    void buttons_emit_their_signals_data()
    {
        QTest::addColumn<QString>("tip");
        QTest::addColumn<QString>("object_name");
        QTest::addColumn<QByteArray>("signal");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("icon");
        QTest::newRow("previous frame")
            << "Previous frame (,)"
            << "frameBtn" << QByteArray(SIGNAL(frame_back())) << QSize(34, 32) << 18;
        QTest::newRow("previous keyframe")
            << "Previous keyframe ([)"
            << "keyBtn" << QByteArray(SIGNAL(prev_keyframe())) << QSize(34, 32) << 18;
        QTest::newRow("mark in") << "Mark in (i)"
                                 << "markInBtn" << QByteArray(SIGNAL(mark_in())) << QSize(40, 36)
                                 << 20;
        QTest::newRow("play") << "Play / Pause (space)"
                              << "primaryBtn" << QByteArray(SIGNAL(play_pause())) << QSize(62, 44)
                              << 24;
        QTest::newRow("mark out") << "Mark out (o)"
                                  << "markOutBtn" << QByteArray(SIGNAL(mark_out())) << QSize(40, 36)
                                  << 20;
        QTest::newRow("next keyframe")
            << "Next keyframe (])"
            << "keyBtn" << QByteArray(SIGNAL(next_keyframe())) << QSize(34, 32) << 18;
        QTest::newRow("next frame")
            << "Next frame (.)"
            << "frameBtn" << QByteArray(SIGNAL(frame_forward())) << QSize(34, 32) << 18;
        QTest::newRow("split")
            << "Split clip at playhead (same as right-click \u2192 Split @ scrub)"
            << "transportAdd" << QByteArray(SIGNAL(add_segment())) << QSize() << 0;
    }
    void buttons_emit_their_signals()
    {
        QFETCH(QString, tip);
        QFETCH(QString, object_name);
        QFETCH(QByteArray, signal);
        QFETCH(QSize, size);
        QFETCH(int, icon);
        TransportBar bar;
        QPushButton* b = button_with_tip(bar, tip);
        QVERIFY(b);
        QCOMPARE(b->objectName(), object_name);
        QCOMPARE(b->cursor().shape(), Qt::PointingHandCursor);
        if (size.isValid()) {
            QCOMPARE(b->minimumSize(), size);
            QCOMPARE(b->maximumSize(), size);
            QCOMPARE(b->iconSize(), QSize(icon, icon));
            QVERIFY(b->text().isEmpty());
        } else {
            QCOMPARE(b->text(), QStringLiteral("Split"));
            QCOMPARE(b->minimumHeight(), 34);
            QCOMPARE(b->maximumHeight(), 34);
            QCOMPARE(b->minimumWidth(), 80);
        }

        // Every signal of the bar is watched: the click must reach exactly one.
        const char* all[] = {SIGNAL(play_pause()),    SIGNAL(prev_keyframe()),
                             SIGNAL(next_keyframe()), SIGNAL(mark_in()),
                             SIGNAL(mark_out()),      SIGNAL(frame_back()),
                             SIGNAL(frame_forward()), SIGNAL(speed_changed(double)),
                             SIGNAL(add_segment())};
        // QSignalSpy is a QObject and cannot be copied, so the spies are held by unique_ptr.
        std::vector<std::unique_ptr<QSignalSpy>> spies;
        for (const char* s : all)
            spies.push_back(std::make_unique<QSignalSpy>(&bar, s));
        QTest::mouseClick(b, Qt::LeftButton);
        for (std::size_t i = 0; i < spies.size(); ++i)
            QCOMPARE(spies[i]->count(), QByteArray(all[i]) == signal ? 1 : 0);
    }

    void speed_buttons_mark_the_active_speed()
    {
        TransportBar bar;
        QSignalSpy speeds(&bar, &TransportBar::speed_changed);
        const QList<QPushButton*> buttons =
            bar.findChildren<QPushButton*>(QStringLiteral("speedBtn"));
        // Exactly four speed buttons sit in the speedSegment container, and each is at least 40 by
        // 22 px.
        QCOMPARE(buttons.size(), 4);
        QStringList texts;
        for (QPushButton* b : buttons) {
            texts << b->text();
            QCOMPARE(b->parentWidget()->objectName(), QStringLiteral("speedSegment"));
            QVERIFY(b->minimumSizeHint().width() >= 40 && b->minimumSizeHint().height() >= 22);
        }
        QCOMPARE(texts, (QStringList{"0.25x", "0.5x", "1x", "2x"}));
        const auto active = [&buttons] {
            QStringList on;
            for (QPushButton* b : buttons) {
                if (b->property("active").toBool())
                    on << b->text();
            }
            return on;
        };
        // 1x is active by default.
        QCOMPARE(active(), QStringList{"1x"});
        QTest::mouseClick(buttons[1], Qt::LeftButton);
        QCOMPARE(active(), QStringList{"0.5x"});
        // A click emits speed_changed once, with the button's value.
        QCOMPARE(speeds.count(), 1);
        QCOMPARE(speeds.at(0).at(0).toDouble(), 0.5);
        bar.set_speed(0.25);
        QCOMPARE(active(), QStringList{"0.25x"});
        // set_speed updates the active marks without emitting speed_changed.
        QCOMPARE(speeds.count(), 1);
        bar.set_speed(3.0);
        // A speed with no matching button, or NaN, leaves every button inactive.
        QCOMPARE(active(), QStringList());
        bar.set_speed(std::numeric_limits<double>::quiet_NaN());
        QCOMPARE(active(), QStringList());

        // A style sheet keyed on the property follows at once.
        bar.setStyleSheet(QStringLiteral("#speedBtn[active=\"true\"] { color: #ff0000; }"));
        // Changing the property must re-polish the buttons, so the style sheet's rule reaches the
        // palette. Only the 2x button turns red.
        bar.set_speed(2.0);
        QCOMPARE(buttons[3]->palette().color(QPalette::ButtonText), QColor(0xff, 0, 0));
        QVERIFY(buttons[0]->palette().color(QPalette::ButtonText) != QColor(0xff, 0, 0));
    }

    void speed_labels_stay_whole_under_a_padded_theme()
    {
        // A host's theme (OBS's) pads every push button; squeezed to its minimum width,
        // the bar must still show each speed label whole.
        QWidget host;
        // 16 px of side padding on every push button is what squeezes the labels.
        host.setStyleSheet(QStringLiteral("QPushButton { padding: 4px 16px; }"));
        auto* row = new QHBoxLayout(&host);
        auto* bar = new TransportBar(&host);
        row->addWidget(bar);
        host.resize(host.minimumSizeHint().width(), 120);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        // The window manager may apply the resize late, so the check polls for up to 30 s.
        QTRY_COMPARE_WITH_TIMEOUT(host.width(), host.minimumSizeHint().width(), 30000);
        for (QPushButton* b : bar->findChildren<QPushButton*>(QStringLiteral("speedBtn"))) {
            const QMargins padding(16, 4, 16, 4);
            const int text = b->fontMetrics().horizontalAdvance(b->text());
            // The label is whole if the content width minus the padding holds the text, or if the
            // button got at least its size hint.
            QVERIFY2(b->contentsRect().marginsRemoved(padding).width() >= text ||
                         b->width() >= b->sizeHint().width(),
                     qPrintable(QStringLiteral("%1: %2 px for a label of %3 px")
                                    .arg(b->text())
                                    .arg(b->width())
                                    .arg(text)));
            QVERIFY(b->width() >= 40 && b->height() >= 22);
        }
    }

    void a_narrow_bar_takes_two_rows_and_keeps_every_label_whole()
    {
        // OBS's themes pad buttons and use a larger font: at OBS's default window width,
        // with the inspector open, one row does not fit beside the docks.
        QWidget host;
        host.setStyleSheet(QStringLiteral("QPushButton { padding: 4px 16px; font-size: 13pt; }"
                                          "QLabel { font-size: 13pt; }"));
        auto* layout = new QHBoxLayout(&host);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* bar = new TransportBar(&host);
        layout->addWidget(bar);
        host.resize(1600, 120);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        // At 1600 px the bar stays in one row, and that row's height is kept for comparison.
        QTRY_VERIFY(!bar->two_rows());
        const int one_row_height = bar->height();

        // At the bar's own minimum width it must wrap into two rows and grow taller.
        host.resize(bar->minimumSizeHint().width(), 200);
        QTRY_VERIFY(bar->two_rows());
        QTRY_VERIFY(bar->height() > one_row_height);
        auto* play = bar->findChild<QPushButton*>(QStringLiteral("primaryBtn"));
        auto* time = bar->findChild<QLabel*>(QStringLiteral("timeDisplay"));
        // The time label's top lies below the middle of the play button, so it has moved to the
        // second row.
        QTRY_VERIFY(time->y() > play->y() + play->height() / 2); // a row below
        QVERIFY2(time->width() >= time->fontMetrics().horizontalAdvance(time->text()),
                 qPrintable(QString::number(time->width())));
        for (QPushButton* b : bar->findChildren<QPushButton*>(QStringLiteral("speedBtn")))
            QVERIFY2(b->width() >= b->fontMetrics().horizontalAdvance(b->text()) + 4,
                     qPrintable(b->text() + QStringLiteral(": ") + QString::number(b->width())));
        // The divider is hidden while the bar has two rows, and shown again once it is wide.
        QVERIFY(!bar->findChild<QFrame*>(QStringLiteral("divider"))->isVisible());

        // Wide again: one row, as before.
        host.resize(1600, 120);
        QTRY_VERIFY(!bar->two_rows());
        QVERIFY(bar->findChild<QFrame*>(QStringLiteral("divider"))->isVisible());
    }

    void time_display_and_layout()
    {
        TransportBar bar;
        QCOMPARE(bar.objectName(), QStringLiteral("transportBar"));
        auto* time = bar.findChild<QLabel*>(QStringLiteral("timeDisplay"));
        QVERIFY(time);
        // The text is the current time, a slash, and the total time, both formatted by
        // format_time.
        QCOMPARE(time->text(), QStringLiteral("0:00.00 / 0:00.00"));
        bar.set_time(12.3, 0);
        QCOMPARE(time->text(), QStringLiteral("0:12.30 / 0:00.00"));
        bar.set_time(75.5, 3725);
        QCOMPARE(time->text(), QStringLiteral("1:15.50 / 62:05.00"));

        auto* speed = bar.findChild<QLabel*>(QStringLiteral("speedLabel"));
        QVERIFY(speed);
        QCOMPARE(speed->text(), QStringLiteral("Speed"));
        auto* divider = bar.findChild<QFrame*>(QStringLiteral("divider"));
        QVERIFY(divider);
        QCOMPARE(divider->frameShape(), QFrame::VLine);
        QCOMPARE(divider->maximumWidth(), 1);

        auto* row = qobject_cast<QHBoxLayout*>(bar.layout());
        QVERIFY(row);
        QCOMPARE(row->contentsMargins(), QMargins(22, 14, 22, 14));
        QCOMPARE(row->spacing(), 6);
        // Left to right: label, speeds, stretch, seven buttons, divider, Split, stretch, time.
        QStringList order;
        // Widgets are listed by object name, and spacers as "stretch" when their horizontal policy
        // is Expanding, otherwise as "space".
        for (int i = 0; i < row->count(); ++i) {
            QLayoutItem* item = row->itemAt(i);
            if (item->widget())
                order << item->widget()->objectName();
            else if (item->spacerItem())
                order << (item->spacerItem()->sizePolicy().horizontalPolicy() ==
                                  QSizePolicy::Expanding
                              ? QStringLiteral("stretch")
                              : QStringLiteral("space"));
        }
        QCOMPARE(order, (QStringList{"speedLabel", "speedSegment", "stretch", "frameBtn", "keyBtn",
                                     "markInBtn", "primaryBtn", "markOutBtn", "keyBtn", "frameBtn",
                                     "space", "divider", "space", "transportAdd", "stretch",
                                     "timeDisplay"}));

        auto* play = bar.findChild<QPushButton*>(QStringLiteral("primaryBtn"));
        // The play button's glow is a drop shadow centred on the button: blur radius 28, no
        // offset, alpha 180.
        auto* glow = qobject_cast<QGraphicsDropShadowEffect*>(play->graphicsEffect());
        QVERIFY(glow);
        QCOMPARE(glow->blurRadius(), 28.0);
        QCOMPARE(glow->offset(), QPointF(0, 0));
        QCOMPARE(glow->color().alpha(), 180);
    }

    void play_button_follows_the_play_state()
    {
        TransportBar bar;
        auto* play = bar.findChild<QPushButton*>(QStringLiteral("primaryBtn"));
        const QString colour = play->palette().color(QPalette::ButtonText).name();
        // The play icon's colour is the play button's ButtonText colour. The expected icons are
        // rendered from the same SVGs in that colour.
        QCOMPARE(bar.play_icon_colour(), colour);
        const QImage play_icon = icon_image(svg_icon(transport_icons::kPlay, 24, colour), 24);
        const QImage pause_icon = icon_image(svg_icon(transport_icons::kPause, 24, colour), 24);
        QVERIFY(play_icon != pause_icon);
        QCOMPARE(icon_image(play->icon(), 24), play_icon);
        bar.set_playing(true);
        // A second set_playing(true) must leave the pause icon in place rather than toggle it
        // back.
        bar.set_playing(true);
        QVERIFY(bar.is_playing());
        QCOMPARE(icon_image(play->icon(), 24), pause_icon);
        QCOMPARE(play->iconSize(), QSize(24, 24));
        bar.set_playing(false);
        QVERIFY(!bar.is_playing());
        QCOMPARE(icon_image(play->icon(), 24), play_icon);
    }

    // Each icon button of the bar, drawn under a light and a dark palette: the icon's
    // colour stands out from the button's face around it.
    void icons_stand_out_on_light_and_dark_palettes_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void icons_stand_out_on_light_and_dark_palettes()
    {
        QFETCH(bool, dark);
        QPalette palette = QApplication::style()->standardPalette();
        if (dark) {
            palette.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
            palette.setColor(QPalette::WindowText, QColor(0xe6, 0xe6, 0xe6));
            palette.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
            palette.setColor(QPalette::ButtonText, QColor(0xf0, 0xf0, 0xf0));
        }
        TransportBar bar;
        bar.setPalette(palette);
        bar.resize(900, 80);
        const QImage shot = bar.grab().toImage().convertToFormat(QImage::Format_RGB32);
        // Relative luminance of an sRGB colour: each channel is linearised, then the channels are
        // weighted by green-heavy coefficients.
        auto luminance = [](QColor c) {
            auto lin = [](double v) {
                v /= 255.0;
                return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
            };
            return 0.2126 * lin(c.red()) + 0.7152 * lin(c.green()) + 0.0722 * lin(c.blue());
        };
        int checked = 0;
        for (QPushButton* b : bar.findChildren<QPushButton*>()) {
            if (b->icon().isNull())
                continue;
            const QRect r(b->mapTo(&bar, QPoint(0, 0)), b->size());
            // The face: the middle of the button's left edge area, beside the icon.
            const QColor face = shot.pixelColor(r.left() + 4, r.center().y());
            const QRect icon(r.center() - QPoint(b->iconSize().width() / 2, b->iconSize().height() / 2),
                             b->iconSize());
            // The ratio is (lighter + 0.05) / (darker + 0.05), so 1.0 means no difference. The
            // best ratio over the icon's square must reach 2.5.
            double best = 1.0;
            for (int y = icon.top(); y <= icon.bottom(); ++y) {
                for (int x = icon.left(); x <= icon.right(); ++x) {
                    const double a = luminance(shot.pixelColor(x, y)) + 0.05;
                    const double f = luminance(face) + 0.05;
                    best = std::max(best, std::max(a, f) / std::min(a, f));
                }
            }
            QVERIFY2(best >= 2.5, qPrintable(QStringLiteral("%1 (%2): contrast %3 against %4")
                                                 .arg(b->objectName(), b->toolTip())
                                                 .arg(best)
                                                 .arg(face.name())));
            ++checked;
        }
        // Buttons with a null icon are skipped, and exactly seven carry one.
        QCOMPARE(checked, 7);
    }

    // Every icon draws something, and only in the asked colour.
    void icons_are_drawn_in_the_asked_colour_data()
    {
        QTest::addColumn<QByteArray>("svg");
        QTest::addColumn<QString>("colour");
        QTest::newRow("previous frame") << QByteArray(transport_icons::kPrevFrame) << "#7d8590";
        QTest::newRow("next frame") << QByteArray(transport_icons::kNextFrame) << "#7d8590";
        QTest::newRow("previous keyframe")
            << QByteArray(transport_icons::kPrevKeyframe) << "#a371f7";
        QTest::newRow("next keyframe") << QByteArray(transport_icons::kNextKeyframe) << "#a371f7";
        QTest::newRow("mark in") << QByteArray(transport_icons::kMarkIn) << "#a371f7";
        QTest::newRow("mark out") << QByteArray(transport_icons::kMarkOut) << "#a371f7";
        QTest::newRow("play") << QByteArray(transport_icons::kPlay) << "#ffffff";
        QTest::newRow("pause") << QByteArray(transport_icons::kPause) << "#3fb950";
    }
    void icons_are_drawn_in_the_asked_colour()
    {
        QFETCH(QByteArray, svg);
        QFETCH(QString, colour);
        const QColor want(colour);
        // Each icon is rendered at 36 px in its row's colour.
        const QImage image = icon_image(svg_icon(svg.constData(), 36, colour), 36);
        QCOMPARE(image.size(), QSize(36, 36));
        int solid = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Antialiased edge pixels below alpha 250 are blended, so only solid pixels must
                // match the asked colour exactly.
                if (c.alpha() < 250)
                    continue;
                ++solid;
                QCOMPARE(c.rgb(), want.rgb());
            }
        }
        // At least 20 solid pixels prove that the icon drew something.
        QVERIFY2(solid >= 20, qPrintable(QStringLiteral("%1 solid pixels").arg(solid)));
        // The corners stay transparent.
        QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
        QCOMPARE(image.pixelColor(35, 35).alpha(), 0);
    }
};

VESK_TEST_GUI_MAIN(TestTransportBar)
#include "test_transport_bar.moc"
