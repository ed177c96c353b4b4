#pragma once
// The stored login: "clips_auth.json" in the application data folder, one compact JSON
// object {"base", "token", "username"}. The file is written atomically and is readable
// by its owner only. The token is a credential: it is never logged or shown, and it is
// sent only over https (or plain http to this machine).

#include <QString>

namespace vesk::upload {

struct AuthInfo
{
    QString token;
    QString username;
    QString base; // base address of the clips host that issued the token
};

// The clips host used when the stored login names none.
QString default_base_url();

// The base of `info`, or the default when it is empty.
QString effective_base(const AuthInfo& info);

// True when a bearer token may be sent to `base`: https anywhere, http only to a
// loopback host.
bool may_send_token_to(const QString& base);

QString auth_file_path();

// All fields empty when the file is missing, unreadable or not a JSON object; a missing
// or non-text "base" reads as the default base, an empty one stays empty.
AuthInfo load_auth();

// Writes the file (an empty base is stored as the default). False with the reason in
// *error when it could not be written; the previous file is then kept.
bool save_auth(const AuthInfo& info, QString* error = nullptr);

// Deletes the file; whether that worked is not reported.
void clear_auth();

// Deletes the file only while it still holds `token`, so that a login made in the
// meantime survives. True when it was deleted.
bool clear_auth_if_token(const QString& token);

} // namespace vesk::upload
