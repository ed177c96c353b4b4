#pragma once
// The row of pending clips in the plug-in's dock: one tile per clip with a preview
// frame and the clip's name, scrolling sideways. A left press on a tile raises
// clipClicked; the dock owns the selection and hands it back through set_selected.
//
// Tiles appear at once; previews are grabbed in the background and fill in when they
// arrive (see ThumbnailLoader).

#include "sharing/pending_queue.h"

#include <QPixmap>
#include <QString>
#include <QWidget>

#include <filesystem>
#include <vector>

class QHBoxLayout;
class QScrollArea;

namespace vesk::queue {

class ThumbnailLoader;

// The name a tile shows: the clip's stem, cut to at most 24 UTF-16 units by keeping
// the whole characters within the first 23 and adding "…".
QString tile_name(const std::filesystem::path& clip);

class ThumbStrip : public QWidget
{
    Q_OBJECT
public:
    explicit ThumbStrip(QWidget* parent = nullptr);
    ~ThumbStrip() override;

    // Replaces all tiles with one per item, in order; the tile of the selected clip is
    // drawn as selected.
    void set_clips(const std::vector<QueueItem>& items);
    // The clip to draw as selected from the next set_clips on; empty for none.
    void set_selected(const std::filesystem::path& path);

Q_SIGNALS:
    // A tile was pressed with the left button; the clip's full path.
    void clipClicked(QString path);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void show_preview(const QString& clip, const QPixmap& preview);

    QScrollArea* scroll = nullptr;
    QWidget* inner = nullptr;
    QHBoxLayout* row = nullptr;
    std::filesystem::path selected;
    ThumbnailLoader* loader = nullptr;
};

} // namespace vesk::queue
