#pragma once
// What the user reads when an upload or a login fails: a sentence saying what happened
// and what to do, then the technical detail in brackets (which exchange, the host's
// status and its message as plain text, or the connection's own words).

#include "sharing/http_transport.h"

#include <QByteArray>
#include <QString>

namespace vesk::upload {

// The exchanges of one upload, in order.
enum class UploadStep { Init, SinglePut, PartPut, Complete, Finalize };

struct ExchangeFailure
{
    UploadStep step = UploadStep::Init;
    int part = 0;   // 1-based, for PartPut
    int status = 0; // HTTP status; 0 or -1 when none was obtained
    TransportError transport;
    QByteArray body; // the reply's body, when there was one
};

// The failure text of one exchange. A 401 from the clips host's API starts with
// "Session expired. Log in again."; any other status says the host refused; no status
// says that the host could not be reached, that the connection stalled or broke off.
QString upload_failure_text(const ExchangeFailure& failure);

// The message a host put in its reply body, as one line of plain text of at most
// max_chars characters: the "error" or "message" member of a JSON object, else the text
// without markup. Control characters become spaces; empty when there is nothing to say.
QString host_message(const QByteArray& body, int max_chars);

// The sentence for a failed browser login, from the login's own error text.
QString login_failure_text(const QString& error);

} // namespace vesk::upload
