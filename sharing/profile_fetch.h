#pragma once
// The logged-in user's profile and avatar image at the clips host. Both block.

#include <QByteArray>
#include <QString>

namespace vesk::upload {

struct ProfileInfo
{
    QString id;
    QString username;
    QString avatar; // the avatar's hash at the image host
};

// GET <base>/auth/me with the stored token; empty without a login, on any status but
// 200 or a body without a "user" object. A 401 keeps the stored login.
ProfileInfo fetch_profile();

// The avatar image (PNG bytes) of `size` pixels; empty when the id or hash is empty or
// the image host answers anything but 200.
QByteArray fetch_avatar(const QString& user_id, const QString& avatar_hash, int size);

// Where fetch_avatar asks; tests point it at a local host.
QString avatar_host_base();
void set_avatar_host_base(const QString& base);

} // namespace vesk::upload
