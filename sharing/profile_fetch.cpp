/*
 * Fetches the logged-in user's profile from the clips host with the stored bearer token, and the
 * avatar image from a separately settable image host. fetch_profile yields the id and avatar hash
 * that fetch_avatar joins into its URL, and each failure gives an empty result. The avatar host
 * base is shared state read and written under one mutex.
 */
#include "sharing/profile_fetch.h"

#include "sharing/auth_store.h"
#include "sharing/http_transport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <mutex>

namespace vesk::upload {

namespace {

std::mutex g_avatar_mutex;
QString g_avatar_base = QStringLiteral("https://cdn.discordapp.com");

QString segment(const QString& text)
{
    // Percent-encodes every byte outside the unreserved set, so a '/' or '?' in an id or hash
    // stays inside its own path segment.
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

} // namespace

QString avatar_host_base()
{
    std::lock_guard<std::mutex> lock(g_avatar_mutex);
    return g_avatar_base;
}

void set_avatar_host_base(const QString& base)
{
    std::lock_guard<std::mutex> lock(g_avatar_mutex);
    g_avatar_base = base;
}

ProfileInfo fetch_profile()
{
    const AuthInfo auth = load_auth();
    if (auth.token.isEmpty())
        return {};
    const QString base = effective_base(auth);
    if (!may_send_token_to(base))
        return {};
    QByteArray reply;
    const int status = http_request(QStringLiteral("GET"), base + QStringLiteral("/auth/me"), {},
                                    {QStringLiteral("Authorization: Bearer ") + auth.token}, reply);
    if (status != 200)
        return {};
    const QJsonDocument doc = QJsonDocument::fromJson(reply);
    // A body that is not a JSON object, or has no "user" object, reads as an empty object, so all
    // three fields come back empty.
    const QJsonObject user = doc.object().value(QLatin1String("user")).toObject();
    return {user.value(QLatin1String("id")).toString(),
            user.value(QLatin1String("username")).toString(),
            user.value(QLatin1String("avatar")).toString()};
}

QByteArray fetch_avatar(const QString& user_id, const QString& avatar_hash, int size)
{
    if (user_id.isEmpty() || avatar_hash.isEmpty())
        return {};
    // Joined, not filled in with arg(): an escaped value holds '%' digits of its own.
    const QString url = avatar_host_base() + QStringLiteral("/avatars/") + segment(user_id) +
                        QLatin1Char('/') + segment(avatar_hash) + QStringLiteral(".png?size=") +
                        QString::number(size);
    QByteArray reply;
    if (http_request(QStringLiteral("GET"), url, {}, {}, reply) != 200)
        return {};
    return reply;
}

} // namespace vesk::upload
