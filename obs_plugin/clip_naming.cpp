#include "obs_plugin/clip_naming.h"

#include "model/sanitize_filename.h"
#include "obs_plugin/app_sampler.h"
#include "obs_plugin/obs_text.h"
#include "obs_plugin/plugin_settings.h"

#include <obs-frontend-api.h>
#include <obs.h>

#include <QString>

#include <atomic>
#include <cstring>
#include <system_error>

namespace fs = std::filesystem;

namespace vesk::obs_bridge {

namespace {

// -1 when no mode is forced. One atomic value, so the hotkey thread and the UI thread
// never see a half-written mode.
std::atomic<int> g_forced_mode{-1};

// Same file-system object, or the same path element by element ("/" and "\" alike on
// Windows, case-sensitive everywhere).
bool same_location(const fs::path& a, const fs::path& b)
{
    std::error_code ec;
    if (fs::equivalent(a, b, ec) && !ec)
        return true;
    return a.lexically_normal() == b.lexically_normal();
}

std::optional<std::string> match_level(const fs::path& p, const std::vector<AppAlias>& aliases)
{
    for (const AppAlias& a : aliases)
        if (same_location(a.path, p))
            return a.name;
    return std::nullopt;
}

// strftime conversions that every C library knows; any other "%x" is kept literally.
bool is_known_conversion(char c)
{
    return c != '\0' && std::strchr("aAbBcCdDeFgGhHIjmMnprRStTuUVwWxXyYzZ%", c) != nullptr;
}

std::string escape_percent(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out.push_back(c);
        if (c == '%')
            out.push_back('%');
    }
    return out;
}

void remove_all(std::string& s, const std::string& what)
{
    for (auto pos = s.find(what); pos != std::string::npos; pos = s.find(what))
        s.erase(pos, what.size());
}

} // namespace

void set_forced_naming_mode(int mode)
{
    g_forced_mode.store(mode < 0 ? -1 : mode);
}

std::optional<int> take_forced_naming_mode()
{
    const int mode = g_forced_mode.exchange(-1);
    return mode < 0 ? std::nullopt : std::optional<int>(mode);
}

std::optional<std::pair<QString, QString>> split_alias_text(const QString& text)
{
    static const QString kSeparator = QStringLiteral(" > ");
    int at = text.lastIndexOf(kSeparator);
    int length = kSeparator.size();
    if (at < 0) {
        at = text.indexOf(QLatin1Char('>'));
        length = 1;
    }
    if (at < 0)
        return std::nullopt;
    return std::make_pair(text.left(at).trimmed(), text.mid(at + length).trimmed());
}

std::vector<AppAlias> parse_aliases(obs_data_array_t* list)
{
    std::vector<AppAlias> out;
    if (!list)
        return out;
    const size_t count = obs_data_array_count(list);
    for (size_t i = 0; i < count; ++i) {
        obs_data_t* item = obs_data_array_item(list, i);
        if (!item)
            continue;
        const char* raw = obs_data_get_string(item, "value");
        const QString value = QString::fromUtf8(raw ? raw : "");
        obs_data_release(item);
        const auto parts = split_alias_text(value);
        if (!parts)
            continue;
        const std::string path = parts->first.toStdString();
        std::string name = parts->second.toStdString();
        if (path.empty() || name.empty())
            continue;
        out.push_back({path_from_obs(path.c_str()), std::move(name)});
    }
    return out;
}

std::vector<AppAlias> read_aliases()
{
    obs_data_t* s = plugin_settings().data();
    if (!s)
        return {};
    obs_data_array_t* list = obs_data_get_array(s, "aliases_list");
    std::vector<AppAlias> out = parse_aliases(list);
    obs_data_array_release(list);
    return out;
}

std::optional<std::string> find_alias(const fs::path& exe, const std::vector<AppAlias>& aliases)
{
    if (auto name = match_level(exe, aliases))
        return name;
    for (fs::path folder = exe.parent_path(); !folder.empty(); folder = folder.parent_path()) {
        if (!folder.has_parent_path() && !folder.has_root_path())
            break; // a bare relative name
        if (auto name = match_level(folder, aliases))
            return name;
        if (folder == folder.root_path() || folder.parent_path() == folder)
            break; // the root was tested
    }
    return std::nullopt;
}

std::string executable_name(const fs::path& exe)
{
    return path_to_utf8(exe.stem());
}

std::string resolve_name(int mode, const NameSources& src)
{
    if (mode == NamingScene)
        return src.scene_name();
    const fs::path exe = mode == NamingActiveApp ? src.active_app() : src.most_recorded_app();
    if (exe.empty())
        return src.scene_name();
    if (auto alias = find_alias(exe, src.aliases()))
        return *alias;
    return executable_name(exe);
}

NameSources live_name_sources()
{
    return {current_scene_name, obs_active_app_path, most_recorded_app, read_aliases};
}

std::string resolve_clip_name(std::optional<int> forced)
{
    const int mode = forced ? *forced : plugin_settings().naming_mode();
    return resolve_name(mode, live_name_sources());
}

std::string current_scene_name()
{
    obs_source_t* scene = obs_frontend_get_current_scene();
    if (!scene)
        return "Untitled";
    const char* name = obs_source_get_name(scene);
    std::string out = name ? valid_utf8(name) : std::string("Untitled");
    obs_source_release(scene);
    return out;
}

namespace {

// The template with `name` in place of every "%NAME" and the strftime fields filled
// in, as valid UTF-8, before it is made a safe file name.
std::string expand_once(const std::string& name, const std::string& fmt, const std::tm& when)
{
    // One pass over the template: "%NAME" takes the name with its "%" doubled (so
    // strftime leaves the name as it is), known conversions stay, and every other "%"
    // is doubled so no C library sees a conversion it does not know. `plain` is the
    // same text with the name inserted as it is, kept for when strftime fails.
    std::string escaped, plain;
    for (size_t i = 0; i < fmt.size(); ++i) {
        if (fmt[i] != '%') {
            escaped.push_back(fmt[i]);
            plain.push_back(fmt[i]);
        } else if (fmt.compare(i, 5, "%NAME") == 0) {
            escaped += escape_percent(name);
            plain += name;
            i += 4;
        } else if (i + 1 < fmt.size() && is_known_conversion(fmt[i + 1])) {
            escaped.append(fmt, i, 2);
            plain.append(fmt, i, 2);
            ++i;
        } else {
            escaped += "%%";
            plain.push_back('%');
        }
    }

    char buf[512];
    const size_t n = std::strftime(buf, sizeof buf, escaped.c_str(), &when);
    return valid_utf8(n > 0 ? std::string(buf, n) : plain);
}

std::size_t count_of(const std::string& s, const std::string& what)
{
    std::size_t n = 0;
    for (auto pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos + what.size()))
        ++n;
    return n;
}

// The first `bytes` bytes of `text`, or fewer so that no UTF-8 character is split.
std::string utf8_prefix(const std::string& text, std::size_t bytes)
{
    if (bytes >= text.size())
        return text;
    while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80)
        --bytes;
    return text.substr(0, bytes);
}

} // namespace

std::string expand_filename_template(const std::string& name, const std::string& tmpl,
                                     const std::tm& when)
{
    std::string fmt = tmpl.empty() ? std::string(kDefaultFilenameTemplate) : tmpl;
    // "%CUSTOMNAME" goes first, so a name that holds it keeps it literally.
    remove_all(fmt, "%CUSTOMNAME");

    // A long name is shortened before it goes in, so the cut to the file-name limit
    // never takes the template's own text (the date and time that keep names apart).
    const std::size_t uses = count_of(fmt, "%NAME");
    std::string fitted = valid_utf8(name);
    std::string expanded = expand_once(fitted, fmt, when);
    while (uses > 0 && expanded.size() > editor::kMaxFileNameBytes && !fitted.empty()) {
        const std::size_t over = expanded.size() - editor::kMaxFileNameBytes;
        const std::size_t cut = (over + uses - 1) / uses;
        fitted = utf8_prefix(fitted, fitted.size() > cut ? fitted.size() - cut : 0);
        expanded = expand_once(fitted, fmt, when);
    }
    return editor::sanitize_filename(expanded, "clip");
}

std::string expand_filename_template(const std::string& name, const std::string& tmpl)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    return expand_filename_template(name, tmpl, local);
}

} // namespace vesk::obs_bridge
