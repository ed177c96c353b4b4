#pragma once
// The row of pending clips in the plug-in's dock: one tile per clip with a preview
// frame and the clip's name, scrolling sideways. A left press on a tile raises
// clipClicked; the dock owns the selection and hands it back through set_selected.
//
// Tiles appear at once; previews are grabbed in the background, only for the tiles in
// view while the strip is shown, and fill in when they arrive (see ThumbnailLoader).

#include "sharing/pending_queue.h"

#include <QList>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <utility>

#include <filesystem>
#include <vector>

class QHBoxLayout;
class QLabel;
class QScrollArea;

namespace vesk::queue {

class ThumbnailLoader;

// The name a tile shows: the clip's stem, cut to at most 24 UTF-16 units by keeping
// the whole characters within the first 23 and adding "…".
QString tile_name(const std::filesystem::path& clip);

// The tiles' place in the row: fixed width, the row's spacing and its left margin.
constexpr int kTileWidth = 180;
constexpr int kTileSpacing = 6;
constexpr int kRowMargin = 6;

// The tiles of a row of `count` (the first at index 0) that lie in a viewport of
// `width` pixels scrolled `scroll_x` pixels to the right, plus one tile either side:
// [first, last).
std::pair<int, int> tiles_in_view(int scroll_x, int width, int count);

class ThumbStrip : public QWidget
{
    Q_OBJECT
public:
    explicit ThumbStrip(QWidget* parent = nullptr);
    ~ThumbStrip() override;

    // Shows one tile per item, in order, after a tile that says how many `more` clips
    // are queued when there are any; the tile of the selected clip is drawn as selected.
    // Tiles of clips shown before are kept with their previews.
    void set_clips(const std::vector<QueueItem>& items, std::size_t more = 0);
    // The clip to draw as selected from the next set_clips on; empty for none.
    void set_selected(const std::filesystem::path& path);

Q_SIGNALS:
    // A tile was pressed with the left button; the clip's full path.
    void clipClicked(QString path);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void show_preview(const QString& clip, const QPixmap& preview);
    // Asks for the previews of the tiles in view, and only those; none while hidden.
    void request_previews_in_view();
    void schedule_requests();

    QScrollArea* scroll = nullptr;
    QWidget* inner = nullptr;
    QHBoxLayout* row = nullptr;
    std::filesystem::path selected;
    ThumbnailLoader* loader = nullptr;
    QLabel* more_tile = nullptr;
    QList<QWidget*> tiles;       // in row order, without the "more" tile
    bool requests_scheduled = false;
};

} // namespace vesk::queue
