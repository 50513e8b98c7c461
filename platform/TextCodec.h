// Conversion between the wide text of the W exports and the narrow text the
// library works with: the thread's ANSI code page on Windows, UTF-8 on Linux.
#pragma once

#include <string>
#include <string_view>

namespace vexlor::platform {

// False when a character has no narrow form (on Windows also when the code
// page would put a look-alike or its default character in its place).
bool WideToNarrow(std::wstring_view wide, std::string& narrow);

// False for narrow text that is not valid in the narrow encoding.
bool NarrowToWide(std::string_view narrow, std::wstring& wide);

} // namespace vexlor::platform
