/*
 * Keeps the upload login (token, user name, server base) in a small JSON file in the app data
 * folder and decides which servers may receive the token. load_auth reads the file and checks it,
 * and returns an empty AuthInfo on any read or check failure. save_auth writes the file owner-only
 * and always stores an explicit base. clear_auth_if_token deletes the file only while it still
 * holds the given token.
 */
#include "sharing/auth_store.h"

#include "model/paths.h"
#include "model/state_file.h"

#include <QFile>
#include <QHostAddress>
#include <QJsonObject>
#include <QUrl>

namespace vesk::upload {

namespace {

// The file holds three short strings; anything larger is not ours.
constexpr qint64 kMaxAuthFileBytes = 64 * 1024;

} // namespace

QString default_base_url()
{
    return QStringLiteral("https://clips.vesk.gg");
}

QString effective_base(const AuthInfo& info)
{
    return info.base.isEmpty() ? default_base_url() : info.base;
}

bool may_send_token_to(const QString& base)
{
    const QUrl url(base, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    if (scheme != QLatin1String("http"))
        return false;
    const QString host = url.host().toLower();
    if (host == QLatin1String("localhost"))
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// The text must be non-empty printable ASCII with no spaces (0x21 to 0x7E), so that it can be sent
// as a bearer token unchanged.
bool is_bearer_token_text(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (c.unicode() < 0x21 || c.unicode() > 0x7E)
            return false;
    }
    return true;
}

// An empty name passes; only control characters and line or paragraph separators are refused.
bool is_user_name_text(const QString& text)
{
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            return false;
    }
    return true;
}

QString auth_file_path()
{
    return editor::to_qstring(editor::app_data_dir() / "clips_auth.json");
}

AuthInfo load_auth()
{
    const editor::JsonFileRead read =
        editor::read_json_object_file(editor::to_path(auth_file_path()), kMaxAuthFileBytes);
    if (read.status != editor::JsonReadStatus::Ok)
        return {};
    const QJsonObject& o = read.object;
    AuthInfo info;
    info.token = o.value(QLatin1String("token")).toString();
    info.username = o.value(QLatin1String("username")).toString();
    // A file holding a token that cannot be sent as it is counts as no login at all.
    if (!info.token.isEmpty() && !is_bearer_token_text(info.token))
        return {};
    if (!is_user_name_text(info.username))
        return {};
    const QJsonValue base = o.value(QLatin1String("base"));
    // A missing or non-string base falls back to the default, while an empty string is kept and is
    // later mapped to the default by effective_base.
    info.base = base.isString() ? base.toString() : default_base_url();
    return info;
}

bool save_auth(const AuthInfo& info, QString* error)
{
    QJsonObject o;
    o.insert(QLatin1String("token"), info.token);
    o.insert(QLatin1String("username"), info.username);
    o.insert(QLatin1String("base"), effective_base(info));
    return editor::write_json_file(editor::to_path(auth_file_path()), o, QJsonDocument::Compact,
                                   error, editor::FileAccess::OwnerOnly);
}

void clear_auth()
{
    QFile::remove(auth_file_path());
}

bool clear_auth_if_token(const QString& token)
{
    // A missing or rejected file loads as an empty token, so an empty `token` matches it and
    // removes whatever file is there.
    if (load_auth().token != token)
        return false;
    return QFile::remove(auth_file_path());
}

} // namespace vesk::upload
