/*
 * Turns an arbitrary string into a file name, working byte by byte so UTF-8 text passes through.
 * It drops forbidden bytes, strips leading whitespace and trailing dots and whitespace, prefixes
 * '_' to reserved device names, then cuts to kMaxFileNameBytes on a character boundary. Whenever a
 * step leaves nothing, the fallback is returned.
 */
#include "model/sanitize_filename.h"

#include <set>

namespace vesk::editor {

namespace {

constexpr std::size_t kMaxBytes = kMaxFileNameBytes;

bool is_invalid_filename_char(unsigned char c)
{
    // Only bytes 0 to 31 are control bytes here; bytes from 0x80 up, which make up multi-byte
    // UTF-8 characters, are kept.
    if (c < 0x20)
        return true;
    switch (c) {
    case '<':
    case '>':
    case ':':
    case '"':
    case '/':
    case '\\':
    case '|':
    case '?':
    case '*':
        return true;
    default:
        return false;
    }
}

const std::set<std::string>& reserved_device_names()
{
    // Built once, on the first call, by the lambda.
    static const std::set<std::string> names = [] {
        std::set<std::string> s{"CON", "PRN", "AUX", "NUL"};
        // Adds COM1 to COM9 and LPT1 to LPT9; COM0 and LPT0 are not in the set.
        for (char d = '1'; d <= '9'; ++d) {
            s.insert(std::string("COM") + d);
            s.insert(std::string("LPT") + d);
        }
        return s;
    }();
    return names;
}

// The C locale's rules, whatever locale the process runs in: a single-byte locale
// would otherwise treat bytes of UTF-8 characters as spaces or letters.
std::string to_upper_copy(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void trim_trailing(std::string& s)
{
    while (!s.empty() && (s.back() == '.' || is_space(s.back())))
        s.pop_back();
}

// Moves a cut position back so it does not fall inside a UTF-8 sequence.
std::size_t utf8_boundary_at_or_before(const std::string& s, std::size_t pos)
{
    // UTF-8 continuation bytes have the bit pattern 10xxxxxx, so this steps back to the lead byte;
    // a cut after the first byte of "é" moves back before it and drops the whole character.
    while (pos > 0 && pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80)
        --pos;
    return pos;
}

} // namespace

std::string sanitize_filename(std::string name, const std::string& fallback)
{
    if (name.empty())
        return fallback;

    std::string out;
    out.reserve(name.size());
    for (char c : name)
        if (!is_invalid_filename_char(static_cast<unsigned char>(c)))
            out.push_back(c);

    std::size_t lead = 0;
    while (lead < out.size() && is_space(out[lead]))
        ++lead;
    out.erase(0, lead);
    if (out.empty())
        return fallback;

    trim_trailing(out);
    if (out.empty())
        return fallback;

    // Compares the part before the first dot, uppercased, so "con.txt" and "Com1.tar.gz" get the
    // prefix; with no dot, find gives npos and the whole name is compared.
    if (reserved_device_names().count(to_upper_copy(out.substr(0, out.find('.')))))
        out.insert(out.begin(), '_');

    // The '_' prefix counts toward the limit; trimming again matters because the cut can leave a
    // trailing dot or space.
    if (out.size() > kMaxBytes) {
        out.resize(utf8_boundary_at_or_before(out, kMaxBytes));
        trim_trailing(out);
        if (out.empty())
            return fallback;
    }
    return out;
}

} // namespace vesk::editor
