/*
 * Checks the ThumbStrip widget: its fixed 150-pixel height, a scroll area holding one horizontal
 * row of 180 by 120 tiles followed by a stretch spacer, and the preview and name labels inside
 * each tile. set_clips rebuilds the row. It keeps the tiles of clips that are still listed, and it
 * can put a "more queued" label first. Selection is applied at that rebuild, so set_selected has
 * to come before set_clips to show. The tests also cover tile_name's cut to 24 UTF-16 units,
 * left-press signals, and tiles_in_view's index range. The helpers reach into the widget tree by
 * layout type, so they break if that structure changes.
 */
#include "model/paths.h"
#include "sharing/thumb_strip.h"
#include "tests/support/test_env.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QVBoxLayout>

namespace fs = std::filesystem;
using namespace vesk::queue;
using vesk::editor::to_path;

namespace {

// These style strings are compared as exact text, so the runs of spaces inside them must match
// what the strip sets.
const QString kTileStyle =
    QStringLiteral("Tile{background:palette(window);     border:2px solid palette(mid);}");
const QString kSelectedTileStyle =
    QStringLiteral("Tile{background:palette(highlight);     border:2px solid palette(highlight);}");
const QString kNoPreviewStyle = QStringLiteral(
    "background:palette(base);border:1px solid palette(mid);color:palette(mid);font-size:8pt;");

// Every item gets the same added_at of 1; nothing here depends on the stamp.
std::vector<QueueItem> items_of(const QStringList& paths)
{
    std::vector<QueueItem> items;
    for (const QString& p : paths)
        items.push_back({to_path(p), 1, {}});
    return items;
}

// Returns null when there is no scroll area or it holds no widget; tiles_of copes with that, but
// most tests dereference the result directly.
QHBoxLayout* row_of(ThumbStrip& strip)
{
    auto* scroll = strip.findChild<QScrollArea*>();
    return scroll && scroll->widget() ? qobject_cast<QHBoxLayout*>(scroll->widget()->layout())
                                      : nullptr;
}

QList<QWidget*> tiles_of(ThumbStrip& strip)
{
    QList<QWidget*> tiles;
    QHBoxLayout* row = row_of(strip);
    // A null row gives an empty list rather than a crash.
    for (int i = 0; row && i < row->count(); ++i) {
        // The stretch at the end of the row has no widget, so only tiles, or the "more" label, are
        // collected.
        if (QWidget* w = row->itemAt(i)->widget())
            tiles << w;
    }
    return tiles;
}

// The preview label and the name label of a tile, top to bottom.
QList<QLabel*> labels_of(QWidget* tile)
{
    QList<QLabel*> labels;
    // Skips any layout item that is not a QLabel, so the two labels come back in layout order:
    // preview first, then name.
    auto* layout = qobject_cast<QVBoxLayout*>(tile->layout());
    for (int i = 0; layout && i < layout->count(); ++i) {
        if (auto* label = qobject_cast<QLabel*>(layout->itemAt(i)->widget()))
            labels << label;
    }
    return labels;
}

} // namespace

class TestThumbStrip : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // No ffmpeg: these cases are about the strip itself, previews never come.
        qputenv("PATH", "");
    }

    void an_empty_strip_has_its_fixed_shape()
    {
        ThumbStrip strip;
        // Equal minimum and maximum pin the strip's height at 150 pixels.
        QCOMPARE(strip.minimumHeight(), 150);
        QCOMPARE(strip.maximumHeight(), 150);
        QCOMPARE(strip.styleSheet(),
                 QStringLiteral("ThumbStrip { background:palette(window);              "
                                "border-bottom:1px solid palette(mid); }QScrollArea { "
                                "background:transparent; border:none; }"));
        // The outer layout has no margins or spacing, and the scroll area is its only item, with
        // stretch 1.
        auto* outer = qobject_cast<QVBoxLayout*>(strip.layout());
        QVERIFY(outer);
        QCOMPARE(outer->contentsMargins(), QMargins(0, 0, 0, 0));
        QCOMPARE(outer->spacing(), 0);
        QCOMPARE(outer->count(), 1);
        QCOMPARE(outer->stretch(0), 1);

        auto* scroll = qobject_cast<QScrollArea*>(outer->itemAt(0)->widget());
        QVERIFY(scroll);
        // A resizable inner widget lets the row take the scroll area's height; only a horizontal
        // scroll bar may appear.
        QVERIFY(scroll->widgetResizable());
        QCOMPARE(scroll->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
        QCOMPARE(scroll->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

        QHBoxLayout* row = row_of(strip);
        QVERIFY(row);
        // The row's left margin of 6 and spacing of 6 are the offsets that the tiles_in_view rows
        // count on.
        QCOMPARE(row->contentsMargins(), QMargins(6, 4, 6, 4));
        QCOMPARE(row->spacing(), 6);
        QCOMPARE(row->count(), 1);
        // Even with no clips, the row already holds its stretch spacer.
        QVERIFY(row->itemAt(0)->spacerItem());
        QCOMPARE(row->stretch(0), 1);

        // An empty list rebuilds to the same single spacer, with no leftover items.
        strip.set_clips({});
        QCOMPARE(row->count(), 1);
        QVERIFY(row->itemAt(0)->spacerItem());
    }

    void tiles_are_built_in_queue_order_before_the_stretch()
    {
        ThumbStrip strip;
        strip.set_clips(items_of({QStringLiteral("/c/zeta.mp4"), QStringLiteral("/c/alpha.mkv"),
                                  QStringLiteral("/c/mid.mp4")}));
        QHBoxLayout* row = row_of(strip);
        // Three tiles plus the spacer make four items, and the spacer stays last with stretch 1 so
        // the tiles pack at the start.
        QCOMPARE(row->count(), 4);
        QVERIFY(row->itemAt(3)->spacerItem());
        QCOMPARE(row->stretch(3), 1);

        const QList<QWidget*> tiles = tiles_of(strip);
        QCOMPARE(tiles.size(), 3);
        QStringList names;
        for (int i = 0; i < tiles.size(); ++i) {
            QWidget* tile = tiles[i];
            // Tiles get no stretch, so they keep their fixed 180 by 120 size.
            QCOMPARE(row->stretch(i), 0);
            QCOMPARE(tile->minimumSize(), QSize(180, 120));
            QCOMPARE(tile->maximumSize(), QSize(180, 120));
            QCOMPARE(tile->cursor().shape(), Qt::PointingHandCursor);
            QCOMPARE(tile->layout()->contentsMargins(), QMargins(2, 2, 2, 2));
            QCOMPARE(tile->layout()->spacing(), 2);
            QCOMPARE(tile->styleSheet(), kTileStyle);

            const QList<QLabel*> labels = labels_of(tile);
            QCOMPARE(labels.size(), 2);
            QLabel* preview = labels[0];
            QCOMPARE(preview->minimumHeight(), 96);
            QCOMPARE(preview->maximumHeight(), 96);
            QCOMPARE(preview->alignment(), Qt::AlignCenter);
            // With PATH emptied, no preview arrives, so every preview keeps its placeholder text.
            QCOMPARE(preview->text(), QStringLiteral("(no preview)"));
            QCOMPARE(preview->styleSheet(), kNoPreviewStyle);

            QLabel* name = labels[1];
            QCOMPARE(name->alignment(), Qt::AlignCenter);
            QCOMPARE(name->styleSheet(),
                     QStringLiteral("color:palette(text);font-size:8pt;background:transparent;"));
            names << name->text();
        }
        // Names are the file stems in queue order, not sorted, and each loses its extension.
        QCOMPARE(names, (QStringList{QStringLiteral("zeta"), QStringLiteral("alpha"),
                                     QStringLiteral("mid")}));
    }

    void names_are_cut_between_characters_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("shown");
        // The mark added after a cut is one UTF-16 unit, so a cut name is at most 23 units plus
        // this mark.
        const QString ell = QString(QChar(0x2026));
        const QString x22 = QString(22, QLatin1Char('x'));
        const QString x23 = QString(23, QLatin1Char('x'));
        const QString emoji = QStringLiteral("🎮"); // two UTF-16 units
        // A stem of exactly 24 units fits and is shown whole, with no mark.
        QTest::newRow("24 units") << QString(24, QLatin1Char('n')) + QStringLiteral(".mp4")
                                  << QString(24, QLatin1Char('n'));
        // At 25 units the stem is cut to 23 units, and the mark brings it back to 24.
        QTest::newRow("25 units") << QString(25, QLatin1Char('n')) + QStringLiteral(".mp4")
                                  << QString(23, QLatin1Char('n')) + ell;
        // The emoji sits at units 23 and 24, so a 23-unit cut would split it; the cut moves back
        // to 22 and the result is 23 units.
        QTest::newRow("emoji across the cut")
            << x22 + emoji + QStringLiteral("tail.mp4") << x22 + ell;
        // The first 23 units end just before the emoji, so the cut is clean and the emoji is
        // dropped whole.
        QTest::newRow("emoji right after the cut")
            << x23 + emoji + QStringLiteral("tail.mp4") << x23 + ell;
        // Twenty-two units plus the two-unit emoji make exactly 24, so nothing is cut.
        QTest::newRow("emoji of 24 units in full")
            << x22 + emoji + QStringLiteral(".mp4") << x22 + emoji;
        // The base letter is at unit 23 and its accent at 24, so keeping the letter alone would
        // split the character; both go.
        QTest::newRow("combining accent at the cut")
            << x22 + QStringLiteral("e\u0301") + QStringLiteral("tail.mp4") << x22 + ell;
        // Here the letter and its accent end at unit 23, so they stay together before the mark,
        // for 24 units in all.
        QTest::newRow("combining accent before the cut")
            << QString(21, QLatin1Char('x')) + QStringLiteral("e\u0301") +
                   QStringLiteral("tail.mp4")
            << QString(21, QLatin1Char('x')) + QStringLiteral("e\u0301") + ell;
        // Only the last extension is removed, and "a.b" keeps its inner dot.
        QTest::newRow("last extension only") << QStringLiteral("a.b.mp4") << QStringLiteral("a.b");
        // A name that starts with its only dot keeps it, so the whole name is shown.
        QTest::newRow("leading dot") << QStringLiteral(".hidden") << QStringLiteral(".hidden");
        QTest::newRow("no extension") << QStringLiteral("raw clip") << QStringLiteral("raw clip");
        // Angle brackets stay as literal text in the name.
        QTest::newRow("markup") << QStringLiteral("<b>Goal<b> vs Team.mp4")
                                << QStringLiteral("<b>Goal<b> vs Team");
    }
    void names_are_cut_between_characters()
    {
        QFETCH(QString, file);
        QFETCH(QString, shown);
        // The non-ASCII folder must not show up in the name: only the file part counts.
        const QString clip = QStringLiteral("/clips/Zoë/") + file;
        QCOMPARE(tile_name(to_path(clip)), shown);
        QVERIFY(tile_name(to_path(clip)).size() <= 24);

        ThumbStrip strip;
        strip.set_clips(items_of({clip}));
        // The tile's name label shows exactly what tile_name returns.
        QCOMPARE(labels_of(tiles_of(strip).at(0)).at(1)->text(), shown);
        // A cut never leaves half a surrogate pair, which turns into "?" on conversion.
        QVERIFY(!shown.toUtf8().contains('?'));
        // A round trip through UTF-8 must give back the same string, which fails if a cut leaves a
        // lone surrogate.
        QCOMPARE(QString::fromUtf8(shown.toUtf8()), shown);
    }

    void names_show_as_plain_text()
    {
        ThumbStrip strip;
        strip.set_clips(items_of({QStringLiteral("/c/<b>Goal<b> vs Team.mp4"),
                                  QStringLiteral("/c/Match <img src=x>.mp4")}));
        for (QWidget* tile : tiles_of(strip)) {
            QLabel* name = labels_of(tile).at(1);
            // Rich text would lay out "Goal vs Team" and an image; plain text needs the
            // width of every character of the name.
            QVERIFY(name->sizeHint().width() >=
                    name->fontMetrics().horizontalAdvance(name->text()));
            // Plain text keeps markup in names from being rendered.
            QCOMPARE(name->textFormat(), Qt::PlainText);
        }
    }

    void the_selected_clip_is_drawn_selected_data()
    {
        QTest::addColumn<QString>("selected");
        QTest::addColumn<int>("tile");
        // Selection matches on the clip comparison, so the doubled-slash spelling still selects
        // tile 1.
        QTest::newRow("same text") << QStringLiteral("/c/b.mp4") << 1;
        QTest::newRow("doubled separators") << QStringLiteral("/c//b.mp4") << 1;
        // The item's own spelling has tripled slashes, and it still matches the plain selected
        // path.
        QTest::newRow("doubled in the item") << QStringLiteral("/c/a.mp4") << 0;
        // An empty path selects no tile.
        QTest::newRow("none") << QString() << -1;
        QTest::newRow("not listed") << QStringLiteral("/c/z.mp4") << -1;
        // Case differs, and case makes another clip, so no tile is selected.
        QTest::newRow("other case") << QStringLiteral("/C/b.mp4") << -1;
    }
    void the_selected_clip_is_drawn_selected()
    {
        QFETCH(QString, selected);
        QFETCH(int, tile);
        ThumbStrip strip;
        // The selection is set before the clips because it only takes effect when tiles are built.
        strip.set_selected(to_path(selected));
        strip.set_clips(items_of({QStringLiteral("/c///a.mp4"), QStringLiteral("/c/b.mp4"),
                                  QStringLiteral("/c/d.mp4")}));
        const QList<QWidget*> tiles = tiles_of(strip);
        for (int i = 0; i < tiles.size(); ++i) {
            const bool is_selected = i == tile;
            // Exactly one tile, or none, gets the selected style; all the others keep the plain
            // style.
            QCOMPARE(tiles[i]->styleSheet(), is_selected ? kSelectedTileStyle : kTileStyle);
            // What a person sees: the border, and the fill showing beside the name.
            const QImage image = tiles[i]->grab().toImage();
            const QPalette& pal = tiles[i]->palette();
            // Pixel (0, 60) is in the 2-pixel left border halfway down the tile, so its color
            // comes from the border rule.
            QCOMPARE(image.pixel(0, 60),
                     pal.color(is_selected ? QPalette::Highlight : QPalette::Mid).rgb());
            // Pixel (2, 110) is just inside the border, in the tile's margin beside the name, so
            // it shows the background fill.
            QCOMPARE(image.pixel(2, 110),
                     pal.color(is_selected ? QPalette::Highlight : QPalette::Window).rgb());
        }
    }

    void set_selected_waits_for_the_next_rebuild()
    {
        ThumbStrip strip;
        const std::vector<QueueItem> items = items_of({QStringLiteral("/c/a.mp4")});
        strip.set_clips(items);
        strip.set_selected("/c/a.mp4");
        // set_selected alone leaves the existing tile's style unchanged.
        QCOMPARE(tiles_of(strip).at(0)->styleSheet(), kTileStyle);
        // Passing the same items again rebuilds the tiles, and only then does the selection show.
        strip.set_clips(items);
        QCOMPARE(tiles_of(strip).at(0)->styleSheet(), kSelectedTileStyle);
    }

    void a_left_press_raises_clip_clicked_once()
    {
        ThumbStrip strip;
        // A 600-pixel width fits both 180-pixel tiles, so both can receive presses once the window
        // is exposed.
        strip.resize(600, 150);
        const QString first = QStringLiteral("/videos/Zoë 試合 🎮/round 1.mp4");
        const QString second = QStringLiteral("/videos/Zoë 試合 🎮/round 2 <b>.mp4");
        strip.set_clips(items_of({first, second}));
        strip.show();
        QVERIFY(QTest::qWaitForWindowExposed(&strip));
        QSignalSpy spy(&strip, &ThumbStrip::clipClicked);

        const QList<QWidget*> tiles = tiles_of(strip);
        // Right and middle presses emit nothing; only the left button counts.
        QTest::mousePress(tiles[1], Qt::RightButton);
        QTest::mousePress(tiles[1], Qt::MiddleButton);
        QCOMPARE(spy.count(), 0);

        QTest::mousePress(tiles[1], Qt::LeftButton);
        QCOMPARE(spy.count(), 1);
        // The signal carries the full clip path as a string, with its non-ASCII folder and markup
        // unchanged.
        QCOMPARE(spy.at(0).at(0).toString(), second);

        // A press on the name or the preview reaches the tile.
        QTest::mousePress(labels_of(tiles[0]).at(1), Qt::LeftButton);
        QTest::mousePress(labels_of(tiles[0]).at(0), Qt::LeftButton);
        // One tile press plus two label presses make three signals, and both label presses report
        // the first tile's clip.
        QCOMPARE(spy.count(), 3);
        QCOMPARE(spy.at(1).at(0).toString(), first);
        QCOMPARE(spy.at(2).at(0).toString(), first);
    }

    void a_rebuild_leaves_only_the_new_tiles()
    {
        ThumbStrip strip;
        strip.set_clips(items_of(
            {QStringLiteral("/c/1.mp4"), QStringLiteral("/c/2.mp4"), QStringLiteral("/c/3.mp4")}));
        // QPointer turns null when its widget is deleted, which is how the deferred deletion is
        // detected below.
        QList<QPointer<QWidget>> old;
        for (QWidget* w : tiles_of(strip))
            old << w;
        strip.set_clips(items_of({QStringLiteral("/c/4.mp4"), QStringLiteral("/c/5.mp4")}));
        // Detached at once, deleted when the event loop runs.
        for (const QPointer<QWidget>& w : old)
            QVERIFY(w && !w->parent());
        // Delivering the pending DeferredDelete events is what destroys the detached tiles, so the
        // pointers are null only after this.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (const QPointer<QWidget>& w : old)
            QVERIFY(!w);

        QHBoxLayout* row = row_of(strip);
        // Two new tiles plus the spacer make three items.
        QCOMPARE(row->count(), 3);
        QVERIFY(row->itemAt(2)->spacerItem());
        QCOMPARE(labels_of(tiles_of(strip).at(0)).at(1)->text(), QStringLiteral("4"));
        // Two tiles with two labels each make four, so no labels from the removed tiles are left
        // under the row's widget.
        QCOMPARE(row->parentWidget()->findChildren<QLabel*>().size(), 4);
    }

    // A rebuild keeps the tiles of clips still shown (with their previews) and places
    // them in the new order; the selection follows.
    void a_rebuild_keeps_the_tiles_of_clips_still_shown()
    {
        ThumbStrip strip;
        strip.set_clips(items_of(
            {QStringLiteral("/c/1.mp4"), QStringLiteral("/c/2.mp4"), QStringLiteral("/c/3.mp4")}));
        const QList<QWidget*> before = tiles_of(strip);
        strip.set_selected("/c/3.mp4");
        strip.set_clips(items_of(
            {QStringLiteral("/c/2.mp4"), QStringLiteral("/c/3.mp4"), QStringLiteral("/c/4.mp4")}));
        const QList<QWidget*> after = tiles_of(strip);
        QCOMPARE(after.size(), 3);
        // Clips 2 and 3 keep their tile widgets, now moved to positions 0 and 1.
        QCOMPARE(after.at(0), before.at(1));
        QCOMPARE(after.at(1), before.at(2));
        // Clip 4 had no tile before, so it gets a new widget.
        QVERIFY(!before.contains(after.at(2)));
        // The selection made before the rebuild lands on clip 3's reused tile at its new position.
        QCOMPARE(after.at(1)->styleSheet(), kSelectedTileStyle);
        QCOMPARE(after.at(0)->styleSheet(), kTileStyle);
        QCOMPARE(labels_of(after.at(2)).at(1)->text(), QStringLiteral("4"));
        QVERIFY(row_of(strip)->itemAt(3)->spacerItem());
    }

    // Clips beyond the strip's bound are counted on one tile before the others.
    void a_tile_counts_the_clips_not_shown()
    {
        ThumbStrip strip;
        // The second argument is the number of clips not shown, and it becomes a leading label
        // instead of a tile.
        strip.set_clips(items_of({QStringLiteral("/c/a.mp4"), QStringLiteral("/c/b.mp4")}), 9950);
        QList<QWidget*> widgets = tiles_of(strip);
        QCOMPARE(widgets.size(), 3);
        // The count tile is a bare QLabel with its own object name; tiles_of still picks it up as
        // a widget in the row.
        auto* more = qobject_cast<QLabel*>(widgets.at(0));
        QVERIFY(more);
        QCOMPARE(more->objectName(), QStringLiteral("moreClipsTile"));
        QCOMPARE(more->text(), QStringLiteral("+9950 more queued"));
        // It takes the same 180 by 120 size as a clip tile, and the clip tiles follow after it.
        QCOMPARE(more->size(), QSize(180, 120));
        QCOMPARE(labels_of(widgets.at(1)).at(1)->text(), QStringLiteral("a"));

        // A count of 1 still shows the label.
        strip.set_clips(items_of({QStringLiteral("/c/a.mp4")}), 1);
        QCOMPARE(qobject_cast<QLabel*>(tiles_of(strip).at(0))->text(),
                 QStringLiteral("+1 more queued"));
        // Leaving out the count drops the label, so only the clip's tile remains.
        strip.set_clips(items_of({QStringLiteral("/c/a.mp4")}));
        widgets = tiles_of(strip);
        QCOMPARE(widgets.size(), 1);
        QCOMPARE(labels_of(widgets.at(0)).at(1)->text(), QStringLiteral("a"));
    }

    void tiles_in_view_data()
    {
        QTest::addColumn<int>("scroll_x");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("last");
        // Tiles stand at 6 + 186 * i.
        QTest::newRow("start, two tiles wide") << 0 << 372 << 50 << 0 << 3;
        // A 1-pixel view touches only the margin, yet the range still covers tile 0.
        QTest::newRow("start, one pixel") << 0 << 1 << 50 << 0 << 1;
        QTest::newRow("start, seven pixels") << 0 << 7 << 50 << 0 << 2;
        // The view spans x 1860 to 2260, which shows tiles 10 to 12 (tile 10 starts at 1866). The
        // range 9 to 14 reaches one tile beyond each side.
        QTest::newRow("middle") << 1860 << 400 << 50 << 9 << 14;
        // The right edge of the view sits at 50 * 186 + 12, the end of the row. Tile 47 is the
        // first one in view, so the range starts at 46 and is capped at the count.
        QTest::newRow("end") << 50 * 186 + 12 - 400 << 400 << 50 << 46 << 50;
        // The end of the range never passes the number of tiles.
        QTest::newRow("fewer tiles than room") << 0 << 2000 << 3 << 0 << 3;
        QTest::newRow("no tiles") << 0 << 400 << 0 << 0 << 0;
        // A width of 0 before layout still gives a range that covers tile 0.
        QTest::newRow("no width yet") << 0 << 0 << 50 << 0 << 1;
        // Pixel 371 is the last pixel of tile 1, which spans 192 to 371, so the range keeps one
        // neighbor on each side, from 0 to 3.
        QTest::newRow("on a tile's last pixel") << 186 + 185 << 1 << 50 << 0 << 3;
    }
    void tiles_in_view()
    {
        QFETCH(int, scroll_x);
        QFETCH(int, width);
        QFETCH(int, count);
        QFETCH(int, first);
        QFETCH(int, last);
        QCOMPARE(vesk::queue::tiles_in_view(scroll_x, width, count), std::make_pair(first, last));
    }
};

VESK_TEST_GUI_MAIN(TestThumbStrip)
#include "test_thumb_strip.moc"
