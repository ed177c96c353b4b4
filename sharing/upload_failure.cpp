/*
 * Turns a failed upload exchange or browser login into the text the user reads.
 * upload_failure_text picks the sentence from the HTTP status when the host answered, and
 * otherwise from the transport's failure kind. It then adds in brackets the exchange's name from
 * step_name and either the host's message, which host_message pulls out of a JSON or HTML body, or
 * the connection's own words. Every piece of outside text goes through one_line, which flattens it
 * to one line and caps its length.
 */
#include "sharing/upload_failure.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace vesk::upload {

namespace {

// Lower case because it follows "then" or a comma; the two sentences that open with it spell it
// out capitalised instead.
const QString kRetry = QStringLiteral("export or render again to retry");

QString step_name(const ExchangeFailure& f)
{
    switch (f.step) {
    case UploadStep::Init:
        return QStringLiteral("upload-init");
    case UploadStep::SinglePut:
        return QStringLiteral("upload PUT");
    case UploadStep::PartPut:
        // The part number is put in as stored, 1-based, so the third part reads "part 3 PUT".
        return QStringLiteral("part %1 PUT").arg(f.part);
    case UploadStep::Complete:
        return QStringLiteral("upload-complete");
    case UploadStep::Finalize:
        return QStringLiteral("finalize");
    }
    // Reached only for a value outside the enum; the name is then empty.
    return {};
}

bool is_api_step(UploadStep step)
{
    // The PUTs go to storage URLs that carry their own authorisation, not the login.
    return step == UploadStep::Init || step == UploadStep::Complete || step == UploadStep::Finalize;
}

// One line: control characters (line breaks, bidirectional overrides...) become spaces,
// runs of spaces shrink to one.
QString one_line(const QString& text, int max_chars)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text)
        out += (c.isPrint() && c.category() != QChar::Other_Format) ? c : QLatin1Char(' ');
    // simplified() also trims both ends, so text made only of control characters and spaces ends
    // up empty, which callers treat as nothing to say.
    out = out.simplified();
    // Keeps max_chars characters, trims the space left at the cut and adds an ellipsis, so the
    // result can be one character over: with max_chars 300, a 500-character text gives at most
    // 301.
    if (out.size() > max_chars)
        out = out.left(max_chars).trimmed() + QStringLiteral("\u2026");
    return out;
}

} // namespace

QString host_message(const QByteArray& body, int max_chars)
{
    const QByteArray trimmed = body.trimmed();
    // A body of only whitespace gives an empty message.
    if (trimmed.isEmpty())
        return {};
    // An array, a scalar or invalid JSON is not an object and falls through to the plain-text
    // path.
    const QJsonDocument doc = QJsonDocument::fromJson(trimmed);
    if (doc.isObject()) {
        const QJsonObject o = doc.object();
        // The first non-blank string in this order wins; a member holding a number or an object is
        // skipped. E.g. {"error":"","detail":"quota"} gives "quota".
        for (const char* key : {"message", "error", "detail"}) {
            const QJsonValue v = o.value(QLatin1String(key));
            if (v.isString() && !v.toString().trimmed().isEmpty())
                return one_line(v.toString(), max_chars);
        }
        // An object without such a member is shown whole as compact JSON, so the host's words
        // still reach the user.
        return one_line(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)),
                        max_chars);
    }
    QString text = QString::fromUtf8(trimmed);
    // Only a body whose first non-blank character is '<' is treated as markup; other text keeps
    // any angle brackets it has.
    if (text.startsWith(QLatin1Char('<'))) {
        // An HTML error page: its words without the tags.
        static const QRegularExpression hidden(
            QStringLiteral("<(script|style|head)\\b.*?</\\1\\s*>"),
            QRegularExpression::CaseInsensitiveOption |
                QRegularExpression::DotMatchesEverythingOption);
        static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
        // Script, style and head blocks go with their contents; the lazy match ends each block at
        // its own closing tag.
        text.remove(hidden);
        // Remaining tags become spaces, which one_line then collapses.
        text.replace(tag, QStringLiteral(" "));
    }
    return one_line(text, max_chars);
}

QString upload_failure_text(const ExchangeFailure& f)
{
    const QString where = step_name(f);
    // Status 0 or -1 means no answer, which the transport branch below handles.
    if (f.status > 0) {
        // The upload-complete reply's message may run to 400 characters; every other step gets
        // 300.
        const int max_chars = f.step == UploadStep::Complete ? 400 : 300;
        const QString message = host_message(f.body, max_chars);
        const QString detail =
            message.isEmpty()
                ? QStringLiteral("%1 answered %2").arg(where).arg(f.status)
                : QStringLiteral("%1 answered %2: %3").arg(where).arg(f.status).arg(message);
        // Only init, complete and finalize can mean an expired login; a 401 on a PUT falls through
        // to the general refusal, e.g. "(part 2 PUT answered 401)".
        if (f.status == 401 && is_api_step(f.step))
            return QStringLiteral("Session expired. Log in again. Choose Account \u25b8 Login, "
                                  "then %1. (%2)")
                .arg(kRetry, detail);
        if (f.status >= 500)
            return QStringLiteral("The clips host refused the upload: it has a problem of its "
                                  "own. Wait a while, then %1. (%2)")
                .arg(kRetry, detail);
        // Every other positive status ends here, 1xx to 3xx included, not only 4xx.
        return QStringLiteral("The clips host refused the upload. %1; if it keeps refusing, "
                              "the host's message says why. (%2)")
            .arg(QStringLiteral("Export or render again to retry"), detail);
    }
    // The connection's description is flattened to one line of at most 300 characters, or replaced
    // by "no answer" when empty.
    const QString said = f.transport.detail.isEmpty() ? QStringLiteral("no answer")
                                                      : one_line(f.transport.detail, 300);
    const QString detail = QStringLiteral("%1: %2").arg(where, said);
    // None, Other and any value outside the enum all reach the general sentence after the switch.
    switch (f.transport.kind) {
    case TransportFailure::Unreachable:
        return QStringLiteral("The clips host could not be reached. Check the internet "
                              "connection, then %1. (%2)")
            .arg(kRetry, detail);
    case TransportFailure::Stalled:
        return QStringLiteral("The connection to the clips host stalled: nothing moved for too "
                              "long. When the connection is steady again, %1. (%2)")
            .arg(kRetry, detail);
    case TransportFailure::Broken:
        return QStringLiteral("The connection to the clips host broke off. Check the internet "
                              "connection, then %1. (%2)")
            .arg(kRetry, detail);
    case TransportFailure::Insecure:
        return QStringLiteral("No secure connection to the clips host could be made. Check the "
                              "computer's date and network, then %1. (%2)")
            .arg(kRetry, detail);
    case TransportFailure::ReplyTooLarge:
        return QStringLiteral("The clips host sent a reply far larger than any it should. Wait a "
                              "while, then %1. (%2)")
            .arg(kRetry, detail);
    case TransportFailure::Cancelled:
        // A stopped upload gets no advice to retry, only the detail.
        return QStringLiteral("The upload was stopped. (%1)").arg(detail);
    case TransportFailure::None:
    case TransportFailure::Other:
        break;
    }
    return QStringLiteral("The upload could not talk to the clips host. %1. (%2)")
        .arg(QStringLiteral("Export or render again to retry"), detail);
}

QString login_failure_text(const QString& error)
{
    const QString again = QStringLiteral("Choose Account \u25b8 Login to try again.");
    // These two are matched by their exact text; any other wording falls through to the later
    // cases.
    if (error == QLatin1String("Login timed out"))
        return QStringLiteral("Login timed out: the browser did not finish the login within 3 "
                              "minutes. %1")
            .arg(again);
    if (error == QLatin1String("Failed to bind localhost callback port"))
        return QStringLiteral("Failed to bind localhost callback port: the editor could not open "
                              "a local port for the browser's answer. %1")
            .arg(again);
    // Matched by its opening sentence; the whole error, capped at 400 characters, stays in front
    // of the advice.
    if (error.startsWith(QLatin1String("The login could not be stored.")))
        return QStringLiteral("%1 Check that the app data folder can be written, then %2")
            .arg(one_line(error, 400), QStringLiteral("choose Account \u25b8 Login again."));
    // An error that flattens to nothing gets the short sentence without a quote.
    const QString said = one_line(error, 200);
    if (said.isEmpty())
        return QStringLiteral("The login did not complete. %1").arg(again);
    // The callback's error text comes from whoever called the local port.
    return QStringLiteral("The browser login was not completed. %1 (The login page said: %2)")
        .arg(again, said);
}

} // namespace vesk::upload
