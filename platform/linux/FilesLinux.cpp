#include "platform/Files.h"

#include <cstdint>

namespace vexlor::platform {

std::FILE* OpenFileForWriting(const char* path, bool /*exclusive*/) {
    if (path == nullptr) {
        return nullptr;
    }
    return std::fopen(path, "wbe");
}

bool WideToNarrowPath(const wchar_t* text, NarrowPath& out) {
    if (text == nullptr) {
        return false;
    }
    size_t n = 0;
    const auto put = [&out, &n](uint32_t byte) {
        if (n + 1 >= out.size()) {
            return false;
        }
        out[n++] = static_cast<char>(byte);
        return true;
    };
    for (; *text != L'\0'; ++text) {
        const auto c = static_cast<uint32_t>(*text);
        bool ok = false;
        if (c < 0x80) {
            ok = put(c);
        } else if (c < 0x800) {
            ok = put(0xC0 | (c >> 6)) && put(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // Surrogate halves are not characters.
            ok = (c < 0xD800 || c > 0xDFFF) && put(0xE0 | (c >> 12)) &&
                 put(0x80 | ((c >> 6) & 0x3F)) && put(0x80 | (c & 0x3F));
        } else if (c <= 0x10FFFF) {
            ok = put(0xF0 | (c >> 18)) && put(0x80 | ((c >> 12) & 0x3F)) &&
                 put(0x80 | ((c >> 6) & 0x3F)) && put(0x80 | (c & 0x3F));
        }
        if (!ok) {
            return false;
        }
    }
    out[n] = '\0';
    return true;
}

} // namespace vexlor::platform
