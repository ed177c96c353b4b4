#pragma once
// What a drop onto the timeline names: a file from the file manager or an item dragged
// out of a Qt item view (the project bin), whose user-role value holds the source path.

#include <QByteArray>
#include <QString>

class QMimeData;

namespace vesk::editor {

// The MIME type of items dragged out of a Qt item view.
inline constexpr char kItemModelMime[] = "application/x-qabstractitemmodeldatalist";

// The user-role (256) value, as text, of the first record of Qt's item-model drag data
// that has one; empty when none has or the data cannot be read.
QString item_data_source(const QByteArray& bytes);

// The local path of the first URL (empty when it is no local file), else the item
// data's source; empty when the drop names nothing.
QString dropped_source(const QMimeData& data);

// Whether a drag may be dropped: it carries URLs or item-view records.
bool accepts_drop(const QMimeData& data);

} // namespace vesk::editor
