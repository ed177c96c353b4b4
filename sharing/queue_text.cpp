#include "sharing/queue_text.h"

#include "model/paths.h"
#include "sharing/pending_queue.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QString>

#include <cstring>
#include <functional>

namespace vesk::queue {

namespace {

// A queue file nests three deep; anything much deeper is left to the document parser.
constexpr int kMaxDepth = 16;
// Longer numbers (or larger exponents) might not be finite doubles: left to the parser.
constexpr int kMaxNumberChars = 24;

constexpr quint64 kOnes = 0x0101010101010101ULL;
constexpr quint64 kHighBits = 0x8080808080808080ULL;
constexpr quint64 kEightSpaces = 0x2020202020202020ULL;

quint64 word_at(const char* p)
{
    quint64 w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// Whether one of the eight bytes of `w` is below `n` (n at most 128).
constexpr quint64 has_byte_below(quint64 w, quint64 n)
{
    return (w - kOnes * n) & ~w & kHighBits;
}

// Whether one of the eight bytes of `w` ends a run of plain string text: a quote, a
// backslash, a control character or a byte of a multi-byte character.
constexpr bool ends_plain_run(quint64 w)
{
    return (has_byte_below(w, 0x20) | (w & kHighBits) | has_byte_below(w ^ (kOnes * '"'), 1) |
            has_byte_below(w ^ (kOnes * '\\'), 1)) != 0;
}

// A string of the text, between its quotes, escapes undecoded.
struct Span
{
    const char* begin = nullptr;
    qsizetype size = 0;
    bool escaped = false;

    bool is(const char* word) const
    {
        return !escaped && size == qsizetype(std::strlen(word)) &&
               std::memcmp(begin, word, size_t(size)) == 0;
    }
};

// One strict pass over queue text: RFC 8259 JSON with well-formed UTF-8, whose top level
// is an object with one "clips" array of objects.
class Scanner
{
public:
    explicit Scanner(const QByteArray& text)
        : begin_(text.constData()), p_(begin_), end_(begin_ + text.size())
    {}

    bool scan()
    {
        bool seen_clips = false;
        const bool read = members([&](const Span& key) {
            if (!key.is("clips"))
                return value(1);
            if (seen_clips)
                return false;
            seen_clips = true;
            return clips();
        });
        skip_blanks();
        return read && seen_clips && p_ == end_;
    }

    qsizetype append_at = -1; // after the last item of "clips", or after its '['
    bool has_items = false;
    // Called with each item's "path" string as it is passed.
    std::function<void(const Span&)> on_path;

private:
    bool clips()
    {
        if (!peek('['))
            return false;
        append_at = p_ - begin_ + 1;
        return sequence('[', ']', [&] {
            if (!item())
                return false;
            has_items = true;
            append_at = p_ - begin_;
            return true;
        });
    }

    bool item()
    {
        bool seen_path = false;
        return members([&](const Span& key) {
            if (!key.is("path"))
                return value(3);
            if (seen_path)
                return false;
            seen_path = true;
            if (!peek('"'))
                return value(3);
            Span path;
            if (!string(&path))
                return false;
            on_path(path);
            return true;
        });
    }

    // An object whose keys hold no escapes, each member handed to `member` with the
    // reader just after its colon; false as soon as one of them is.
    template <typename Member> bool members(Member member)
    {
        return sequence('{', '}', [&] {
            Span key;
            return string(&key) && !key.escaped && expect(':') && member(key);
        });
    }

    // `open`, elements separated by commas, `close`.
    template <typename Element> bool sequence(char open, char close, Element element)
    {
        if (!expect(open))
            return false;
        if (peek(close)) {
            ++p_;
            return true;
        }
        do {
            if (!element())
                return false;
        } while (expect(','));
        return expect(close);
    }

    bool value(int depth)
    {
        skip_blanks();
        if (p_ >= end_ || depth > kMaxDepth)
            return false;
        switch (*p_) {
        case '"': {
            Span s;
            return string(&s);
        }
        case '{':
            return sequence('{', '}', [&] {
                Span key;
                return string(&key) && expect(':') && value(depth + 1);
            });
        case '[':
            return sequence('[', ']', [&] { return value(depth + 1); });
        case 't':
            return word("true");
        case 'f':
            return word("false");
        case 'n':
            return word("null");
        default:
            return number();
        }
    }

    bool string(Span* out)
    {
        skip_blanks();
        if (p_ >= end_ || *p_ != '"')
            return false;
        out->begin = ++p_;
        out->escaped = false;
        for (;;) {
            // Printable ASCII runs make up nearly all of a queue: eight bytes at a time.
            while (end_ - p_ >= 8 && !ends_plain_run(word_at(p_)))
                p_ += 8;
            while (p_ < end_ && uchar(*p_) >= 0x20 && uchar(*p_) < 0x80 && *p_ != '"' &&
                   *p_ != '\\')
                ++p_;
            if (p_ >= end_)
                return false;
            const uchar c = uchar(*p_);
            if (c == '"') {
                out->size = p_ - out->begin;
                ++p_;
                return true;
            }
            if (c == '\\') {
                out->escaped = true;
                if (!escape())
                    return false;
            } else if (c < 0x20 || !utf8_sequence()) {
                return false;
            }
        }
    }

    bool escape()
    {
        ++p_;
        if (p_ >= end_)
            return false;
        if (std::strchr("\"\\/bfnrt", *p_) && *p_ != '\0') {
            ++p_;
            return true;
        }
        if (*p_ != 'u' || end_ - p_ < 5)
            return false;
        for (int i = 1; i <= 4; ++i) {
            const char h = p_[i];
            if (!((h >= '0' && h <= '9') || (h >= 'a' && h <= 'f') || (h >= 'A' && h <= 'F')))
                return false;
        }
        p_ += 5;
        return true;
    }

    // One well-formed UTF-8 sequence of two to four bytes.
    bool utf8_sequence()
    {
        const uchar c = uchar(*p_);
        int more = 0;
        uchar low = 0x80, high = 0xBF; // the range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
        } else if (c == 0xE0) {
            more = 2, low = 0xA0;
        } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
            more = 2;
        } else if (c == 0xED) {
            more = 2, high = 0x9F;
        } else if (c == 0xF0) {
            more = 3, low = 0x90;
        } else if (c >= 0xF1 && c <= 0xF3) {
            more = 3;
        } else if (c == 0xF4) {
            more = 3, high = 0x8F;
        } else {
            return false;
        }
        if (end_ - p_ <= more)
            return false;
        for (int i = 1; i <= more; ++i) {
            const uchar b = uchar(p_[i]);
            if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF))
                return false;
        }
        p_ += more + 1;
        return true;
    }

    bool number()
    {
        const char* start = p_;
        auto digits = [this] {
            const char* from = p_;
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9')
                ++p_;
            return p_ - from;
        };
        if (p_ < end_ && *p_ == '-')
            ++p_;
        if (p_ < end_ && *p_ == '0')
            ++p_;
        else if (digits() == 0)
            return false;
        if (p_ < end_ && *p_ == '.') {
            ++p_;
            if (digits() == 0)
                return false;
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-'))
                ++p_;
            const qsizetype exponent = digits();
            if (exponent == 0 || exponent > 2)
                return false;
        }
        return p_ - start <= kMaxNumberChars;
    }

    bool word(const char* w)
    {
        const qsizetype n = qsizetype(std::strlen(w));
        if (end_ - p_ < n || std::memcmp(p_, w, size_t(n)) != 0)
            return false;
        p_ += n;
        return true;
    }

    void skip_blanks()
    {
        // Indentation comes in runs of spaces.
        while (end_ - p_ >= 8 && word_at(p_) == kEightSpaces)
            p_ += 8;
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t'))
            ++p_;
    }
    bool peek(char c)
    {
        skip_blanks();
        return p_ < end_ && *p_ == c;
    }
    bool expect(char c)
    {
        if (!peek(c))
            return false;
        ++p_;
        return true;
    }

    const char* begin_;
    const char* p_;
    const char* end_;
};

bool is_separator(char c)
{
#ifdef _WIN32
    return c == '\\' || c == '/';
#else
    return c == '/';
#endif
}

// The path text with every run of separators made one, as path comparison sees it.
QByteArray canonical(const QByteArray& text)
{
    QByteArray out;
    out.reserve(text.size());
    const char* const begin = text.constData();
    const char* const end = begin + text.size();
    for (const char* c = begin; c < end; ++c) {
        if (!is_separator(*c) || c == begin || !is_separator(c[-1]))
            out += *c;
    }
    return out;
}

// Whether `text` is `canonical_clip` once its runs of separators are made one. Compared
// from the end: the paths of one queue share their folders and differ in their names.
bool same_canonical(const char* text, qsizetype size, const QByteArray& canonical_clip)
{
    const char* const clip = canonical_clip.constData();
    qsizetype i = size, j = canonical_clip.size();
    while (i > 0) {
        if (j == 0)
            return false;
        if (is_separator(text[i - 1])) {
            if (!is_separator(clip[j - 1]))
                return false;
            while (i > 0 && is_separator(text[i - 1]))
                --i;
        } else if (text[--i] != clip[j - 1]) {
            return false;
        }
        --j;
    }
    return j == 0;
}

// A stored path string's text, escapes decoded.
QString stored_text(const Span& s)
{
    const QByteArray raw(s.begin, int(s.size));
    if (!s.escaped)
        return QString::fromUtf8(raw);
    return QJsonDocument::fromJson("[\"" + raw + "\"]").array().at(0).toString();
}

// The item in Qt's indented form at the depth of the queue's items.
QByteArray indented_item(const QJsonObject& item)
{
    QByteArray text = QJsonDocument(item).toJson(QJsonDocument::Indented);
    text.chop(1); // the final line feed
    QByteArray out = "        ";
    for (const char c : text) {
        out += c;
        if (c == '\n')
            out += "        ";
    }
    return out;
}

} // namespace

QueueAppend append_to_queue_text(const QByteArray& text, const std::filesystem::path& clip,
                                 const QJsonObject& item)
{
    QueueAppend result;
    const QByteArray clip_text = canonical(editor::to_qstring(clip).toUtf8());
    bool queued = false;
    Scanner scan(text);
    scan.on_path = [&](const Span& path) {
        if (queued)
            return;
        const bool candidate = path.escaped ? canonical(stored_text(path).toUtf8()) == clip_text
                                            : same_canonical(path.begin, path.size, clip_text);
        queued = candidate && same_clip_path(editor::to_path(stored_text(path)), clip);
    };
    if (!scan.scan())
        return result;
    if (queued) {
        result.outcome = QueueAppend::AlreadyQueued;
        return result;
    }
    result.outcome = QueueAppend::Appended;
    result.at = scan.append_at;
    result.insert =
        (scan.has_items ? QByteArrayLiteral(",\n") : QByteArrayLiteral("\n")) + indented_item(item);
    return result;
}

} // namespace vesk::queue
