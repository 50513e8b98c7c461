// The wide-character exports convert their text with these and call the
// narrow form: the ANSI code page on Windows, UTF-8 on Linux.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vexlor {

// The longest narrow text a W export passes on, in bytes without the
// terminator: the converted text and its terminator fit in 1023 bytes.
inline constexpr size_t kMaxNarrowTextBytes = 1022;

// The narrow form of a caller's NUL-terminated wide text. Nothing for a null
// pointer, a character without a narrow form, or a result longer than
// kMaxNarrowTextBytes; the export then records VEXLOR_ERR_FILE_WRITE.
std::optional<std::string> NarrowFromWide(const wchar_t* wide);

// Writes the wide form of narrow text with its terminator into a caller's
// buffer of capacity characters. False (buffer untouched) when the text is
// not valid narrow text or does not fit.
bool WideFromNarrow(std::string_view narrow, wchar_t* buffer, size_t capacity);

} // namespace vexlor
