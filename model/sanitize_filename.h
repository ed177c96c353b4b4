#pragma once

#include <cstddef>
#include <string>

namespace vesk::editor {

// The longest file name sanitize_filename gives, in bytes.
inline constexpr std::size_t kMaxFileNameBytes = 200;

// Makes `name` usable as a file name on every system we write to: drops control bytes
// and < > : " / \ | ? *, trims, guards the reserved device names (CON, COM1, ...)
// with a leading '_', and cuts to kMaxFileNameBytes bytes without splitting a UTF-8 character.
// Returns `fallback`, unchanged, when nothing usable remains.
std::string sanitize_filename(std::string name, const std::string& fallback);

} // namespace vesk::editor
