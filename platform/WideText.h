// Wide-character text to the narrow form the narrow exports take.
#pragma once

#include <cstddef>

namespace vexlor::platform {

// Converts a zero-terminated wide text into out, whose capacity is outBytes
// with the terminator: Windows uses the calling thread's ANSI code page and
// refuses characters it cannot represent (no best-fit or default characters,
// which would name another file); Linux encodes UTF-8 and refuses surrogates
// and values beyond U+10FFFF. False, with out holding an empty text where it
// has room, when the text is null, cannot be converted or does not fit.
bool WideToNarrow(const wchar_t* text, char* out, size_t outBytes);

} // namespace vexlor::platform
