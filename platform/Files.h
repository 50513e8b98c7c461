// Files the library writes, and the wide-to-narrow path conversion of the W
// exports.
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>

namespace vexlor::platform {

// Opens path for writing in byte mode, truncating an existing file or
// creating a new one. exclusive: no other handle may open the file while it
// is open (Windows sharing mode; Linux has no mandatory equivalent). The
// handle is not inherited by child processes. Null on failure or a null path.
std::FILE* OpenFileForWriting(const char* path, bool exclusive);

// A narrow path of at most 1023 bytes and its terminator.
inline constexpr size_t kNarrowPathBytes = 1024;
using NarrowPath = std::array<char, kNarrowPathBytes>;

// Converts a wide path into the narrow form the narrow exports take: the
// thread's ANSI code page on Windows, UTF-8 on Linux. False when the text is
// null, holds a character that has no encoding, or needs more than 1023 bytes.
bool WideToNarrowPath(const wchar_t* text, NarrowPath& out);

} // namespace vexlor::platform
