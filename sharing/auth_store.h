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

// True for text that may travel in an HTTP header as a bearer token: one or more
// visible ASCII characters (0x21 to 0x7E), no blank, no control character.
bool is_bearer_token_text(const QString& text);

// True for a user name that can be kept and shown: no control character (CR, LF, NUL,
// tab...) and no line or paragraph separator. Letters of any script and blanks are
// fine: the name is shown, never sent.
bool is_user_name_text(const QString& text);

QString auth_file_path();

// All fields empty when the file is missing, unreadable, not a regular file or not a
// JSON object, and when its token is not bearer-token text (a token with a line break
// would add header lines to every request) or its user name holds a control
// character; a missing or non-text "base"
// reads as the default base, an empty one stays empty.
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
