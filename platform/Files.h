// Files the library writes.
#pragma once

#include <cstddef>
#include <cstdio>

namespace vexlor::platform {

// Opens path for writing in byte mode, truncating an existing file or
// creating a new one. exclusive: no other handle may open the file while it
// is open (Windows sharing mode; Linux has no mandatory equivalent). The
// handle is not inherited by child processes. Null on failure or a null path.
std::FILE* OpenFileForWriting(const char* path, bool exclusive);

} // namespace vexlor::platform
