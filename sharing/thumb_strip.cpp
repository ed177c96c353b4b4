#include "sharing/thumb_strip.h"

#include "model/paths.h"
#include "sharing/thumbnail_loader.h"

#include <QHash>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

namespace fs = std::filesystem;

namespace vesk::queue {

namespace {

const QString kStripStyle =
    QStringLiteral("ThumbStrip { background:palette(window);              border-bottom:1px "
                   "solid palette(mid); }QScrollArea { background:transparent; border:none; }");
const QString kPreviewStyle =
    QStringLiteral("background:palette(base);border:1px solid palette(mid);");
const QString kNoPreviewStyle = QStringLiteral(
    "background:palette(base);border:1px solid palette(mid);color:palette(mid);font-size:8pt;");
const QString kNameStyle =
    QStringLiteral("color:palette(text);font-size:8pt;background:transparent;");
const QString kSelectedTileStyle =
    QStringLiteral("Tile{background:palette(highlight);     border:2px solid palette(highlight);}");
const QString kTileStyle =
    QStringLiteral("Tile{background:palette(window);     border:2px solid palette(mid);}");
const QString kNoPreviewText = QStringLiteral("(no preview)");
const QString kMoreStyle = QStringLiteral(
    "background:palette(base);border:1px solid palette(mid);color:palette(text);font-size:9pt;");

constexpr int kNameLimit = 24;

// One pending clip in the strip.
class Tile : public QWidget
{
public:
    // `cached` is the preview when one is loaded already, else null.
    Tile(const QueueItem& item, bool is_selected, const QPixmap& cached, QWidget* parent);
    ~Tile() override = default;

    const fs::path& clip() const { return path; }
    bool has_preview() const { return previewed; }
    void set_preview(const QPixmap& pixmap);
    void set_selected(bool is_selected);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    fs::path path;
    QLabel* preview = nullptr;
    bool selected = false;
    bool previewed = false;
};

Tile::Tile(const QueueItem& item, bool is_selected, const QPixmap& cached, QWidget* parent)
    : QWidget(parent), path(item.path), selected(is_selected)
{
    setFixedSize(180, 120);
    setCursor(Qt::PointingHandCursor);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(2);

    preview = new QLabel(this);
    preview->setFixedHeight(96);
    preview->setAlignment(Qt::AlignCenter);
    if (cached.isNull()) {
        // Until a preview arrives.
        preview->setText(kNoPreviewText);
        preview->setStyleSheet(kNoPreviewStyle);
    } else {
        preview->setPixmap(cached);
        preview->setStyleSheet(kPreviewStyle);
        previewed = true;
    }
    layout->addWidget(preview);

    // File names may hold "<": never let QLabel take one for markup.
    auto* name = new QLabel(tile_name(path), this);
    name->setTextFormat(Qt::PlainText);
    name->setAlignment(Qt::AlignCenter);
    name->setStyleSheet(kNameStyle);
    layout->addWidget(name);

    setStyleSheet(is_selected ? kSelectedTileStyle : kTileStyle);
}

void Tile::set_selected(bool is_selected)
{
    if (selected == is_selected)
        return;
    selected = is_selected;
    setStyleSheet(is_selected ? kSelectedTileStyle : kTileStyle);
    update();
}

void Tile::set_preview(const QPixmap& pixmap)
{
    previewed = true;
    preview->setStyleSheet(kPreviewStyle);
    preview->setPixmap(pixmap);
}

// Style sheets select widgets by their meta-object's class name, which a tile (and a
// class inside a namespace) does not carry as "Tile", so the tile's sheet would draw
// nothing. The tile paints what the sheet says itself: the fill and a 2 px border.
void Tile::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const QPalette& pal = palette();
    painter.fillRect(rect(), pal.color(selected ? QPalette::Highlight : QPalette::Mid));
    painter.fillRect(rect().adjusted(2, 2, -2, -2),
                     pal.color(selected ? QPalette::Highlight : QPalette::Window));
    QWidget::paintEvent(event);
}

void Tile::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
            if (auto* strip = qobject_cast<ThumbStrip*>(w)) {
                QMetaObject::invokeMethod(strip, "clipClicked", Qt::AutoConnection,
                                          Q_ARG(QString, editor::to_qstring(path)));
                break;
            }
        }
    }
    QWidget::mousePressEvent(event);
}

} // namespace

QString tile_name(const fs::path& clip)
{
    const QString stem = editor::to_qstring(clip.stem());
    if (stem.size() <= kNameLimit)
        return stem;
    // Cut at the last character boundary at or before 23 units, so that neither half
    // of a surrogate pair nor a base letter without its accents is left at the end.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, stem);
    graphemes.setPosition(kNameLimit - 1);
    if (!graphemes.isAtBoundary())
        graphemes.toPreviousBoundary();
    const int cut = std::max(0, static_cast<int>(graphemes.position()));
    return stem.left(cut) + QChar(0x2026);
}

ThumbStrip::ThumbStrip(QWidget* parent) : QWidget(parent)
{
    setFixedHeight(150);
    setStyleSheet(kStripStyle);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    inner = new QWidget;
    row = new QHBoxLayout(inner);
    row->setContentsMargins(6, 4, 6, 4);
    row->setSpacing(6);
    row->addStretch(1);

    scroll->setWidget(inner);
    outer->addWidget(scroll, 1);

    loader = new ThumbnailLoader(this);
    connect(loader, &ThumbnailLoader::preview_ready, this, &ThumbStrip::show_preview);
    connect(scroll->horizontalScrollBar(), &QScrollBar::valueChanged, this,
            &ThumbStrip::schedule_requests);
}

ThumbStrip::~ThumbStrip() = default;

void ThumbStrip::set_clips(const std::vector<QueueItem>& items, std::size_t more)
{
    // Every item out of the row but the stretch; the tiles stay, to be placed again.
    while (row->count() > 1)
        delete row->takeAt(0);

    QHash<QString, Tile*> old;
    for (QWidget* w : std::as_const(tiles)) {
        auto* tile = static_cast<Tile*>(w);
        old.insert(editor::to_qstring(tile->clip()), tile);
    }
    tiles.clear();

    if (more > 0) {
        if (!more_tile) {
            more_tile = new QLabel(inner);
            more_tile->setObjectName(QStringLiteral("moreClipsTile"));
            more_tile->setFixedSize(kTileWidth, 120);
            more_tile->setAlignment(Qt::AlignCenter);
            more_tile->setWordWrap(true);
            more_tile->setTextFormat(Qt::PlainText);
            more_tile->setStyleSheet(kMoreStyle);
        }
        more_tile->setText(QStringLiteral("+%1 more queued").arg(more));
        row->insertWidget(row->count() - 1, more_tile, 0);
        more_tile->show();
    } else if (more_tile) {
        more_tile->hide();
    }

    QSet<QString> clips;
    for (const QueueItem& item : items) {
        const QString clip = editor::to_qstring(item.path);
        const bool is_selected = same_clip_path(item.path, selected);
        Tile* tile = old.take(clip);
        if (tile)
            tile->set_selected(is_selected);
        else
            tile = new Tile(item, is_selected, loader->cached(clip), inner);
        clips.insert(clip);
        row->insertWidget(row->count() - 1, tile, 0);
        tile->show();
        tiles << tile;
    }
    // Tiles of clips no longer shown: detached at once, deleted by the event loop.
    for (Tile* gone : std::as_const(old)) {
        gone->setParent(nullptr);
        gone->deleteLater();
    }
    loader->keep_only(clips);
    schedule_requests();
}

std::pair<int, int> tiles_in_view(int scroll_x, int width, int count)
{
    // Tile i covers [kRowMargin + i * step, kRowMargin + i * step + kTileWidth).
    const int step = kTileWidth + kTileSpacing;
    const int first_seen =
        scroll_x < kRowMargin + kTileWidth ? 0 : (scroll_x - kRowMargin - kTileWidth) / step + 1;
    const int end_seen = (scroll_x + std::max(0, width) - kRowMargin + step - 1) / step;
    const int first = std::min(count, std::max(0, first_seen - 1));
    const int last = std::min(count, end_seen + 1);
    return {first, std::max(first, last)};
}

void ThumbStrip::schedule_requests()
{
    if (requests_scheduled)
        return;
    requests_scheduled = true;
    // Once the event loop runs: after a burst of changes, and with the layout settled.
    QMetaObject::invokeMethod(
        this,
        [this] {
            requests_scheduled = false;
            request_previews_in_view();
        },
        Qt::QueuedConnection);
}

void ThumbStrip::request_previews_in_view()
{
    if (!isVisible()) {
        loader->want({});
        return;
    }
    const int offset = more_tile && more_tile->isVisibleTo(inner) ? 1 : 0;
    auto [first, last] = tiles_in_view(scroll->horizontalScrollBar()->value(),
                                       scroll->viewport()->width(), int(tiles.size()) + offset);
    first = std::max(0, first - offset);
    last = std::max(0, last - offset);
    QSet<QString> in_view;
    for (int i = first; i < last && i < tiles.size(); ++i)
        in_view.insert(editor::to_qstring(static_cast<Tile*>(tiles.at(i))->clip()));
    loader->want(in_view);
    for (int i = first; i < last && i < tiles.size(); ++i) {
        auto* tile = static_cast<Tile*>(tiles.at(i));
        if (!tile->has_preview())
            loader->request(editor::to_qstring(tile->clip()));
    }
}

void ThumbStrip::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    schedule_requests();
}

void ThumbStrip::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    loader->want({}); // grabs not started yet wait for the strip to show again
}

void ThumbStrip::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    schedule_requests();
}

// The strip's sheet selects "ThumbStrip", which a class inside a namespace never
// matches; its background and bottom border are painted here instead.
void ThumbStrip::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    painter.fillRect(QRect(0, height() - 1, width(), 1), palette().color(QPalette::Mid));
    QWidget::paintEvent(event);
}

void ThumbStrip::set_selected(const fs::path& path)
{
    selected = path;
}

void ThumbStrip::show_preview(const QString& clip, const QPixmap& preview)
{
    for (QWidget* w : std::as_const(tiles)) {
        auto* tile = static_cast<Tile*>(w);
        if (editor::to_qstring(tile->clip()) == clip)
            tile->set_preview(preview);
    }
}

} // namespace vesk::queue
