#pragma once

#include <string>

namespace vesk::editor {

// Makes `name` usable as a file name on every system we write to: drops control bytes
// and < > : " / \ | ? *, trims, guards the reserved device names (CON, COM1, ...)
// with a leading '_', and cuts to 200 bytes without splitting a UTF-8 character.
// Returns `fallback`, unchanged, when nothing usable remains.
std::string sanitize_filename(std::string name, const std::string& fallback);

} // namespace vesk::editor
