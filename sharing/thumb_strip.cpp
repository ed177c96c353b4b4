#include "sharing/thumb_strip.h"

#include "model/paths.h"
#include "sharing/thumbnail_loader.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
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

constexpr int kNameLimit = 24;

// One pending clip in the strip.
class Tile : public QWidget
{
public:
    // `cached` is the preview when one is loaded already, else null.
    Tile(const QueueItem& item, bool is_selected, const QPixmap& cached, QWidget* parent);
    ~Tile() override = default;

    const fs::path& clip() const { return path; }
    void set_preview(const QPixmap& pixmap);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    fs::path path;
    QLabel* preview = nullptr;
    bool selected = false;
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

void Tile::set_preview(const QPixmap& pixmap)
{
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
}

ThumbStrip::~ThumbStrip() = default;

void ThumbStrip::set_clips(const std::vector<QueueItem>& items)
{
    while (row->count() > 1) {
        QLayoutItem* item = row->takeAt(0);
        if (QWidget* w = item->widget()) {
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }

    QSet<QString> clips;
    for (const QueueItem& item : items) {
        const QString clip = editor::to_qstring(item.path);
        clips.insert(clip);
        const QPixmap cached = loader->cached(clip);
        auto* tile = new Tile(item, same_clip_path(item.path, selected), cached, inner);
        row->insertWidget(row->count() - 1, tile, 0);
        if (cached.isNull())
            loader->request(clip);
    }
    loader->keep_only(clips);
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
    for (int i = 0; i < row->count(); ++i) {
        auto* tile = dynamic_cast<Tile*>(row->itemAt(i)->widget());
        if (tile && editor::to_qstring(tile->clip()) == clip)
            tile->set_preview(preview);
    }
}

} // namespace vesk::queue
