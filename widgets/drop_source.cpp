/*
 * Reads the source path a drag carries, preferring URLs over item-view records, and decides which
 * drags the timeline accepts.
 */
#include "widgets/drop_source.h"

#include <QDataStream>
#include <QMap>
#include <QMimeData>
#include <QUrl>
#include <QVariant>

namespace vesk::editor {

QString item_data_source(const QByteArray& bytes)
{
    QDataStream in(bytes);
    // Each record is a row, a column and a role map; reading stops at the first record whose map
    // has a user-role entry.
    while (!in.atEnd()) {
        int row = 0;
        int column = 0;
        QMap<int, QVariant> roles;
        in >> row >> column >> roles;
        // A truncated or malformed stream yields empty text rather than a later record's value.
        if (in.status() != QDataStream::Ok)
            return {};
        const auto it = roles.constFind(Qt::UserRole);
        if (it != roles.constEnd())
            return it.value().toString();
    }
    return {};
}

QString dropped_source(const QMimeData& data)
{
    if (data.hasUrls()) {
        const QList<QUrl> urls = data.urls();
        return urls.isEmpty() ? QString() : urls.first().toLocalFile();
    }
    return item_data_source(data.data(QString::fromLatin1(kItemModelMime)));
}

bool accepts_drop(const QMimeData& data)
{
    return data.hasFormat(QString::fromLatin1(kItemModelMime)) || data.hasUrls();
}

} // namespace vesk::editor
