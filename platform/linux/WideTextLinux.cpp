/*
 * Converts a zero-terminated wide string to UTF-8 in a buffer of fixed size, one code point at a
 * time. Each character is encoded into a small scratch array first and copied only once it is
 * known to fit. Failure leaves an empty string, provided there is a buffer to hold it.
 */
#include <cstdint>

#include "platform/WideText.h"

namespace vexlor::platform {

namespace {

// UTF-8 of one code point into out; its length, or 0 for a value that is no
// Unicode scalar value.
size_t EncodeUtf8(uint32_t c, char* out) {
    auto byte = [](uint32_t v) { return static_cast<char>(static_cast<uint8_t>(v)); };
    if (c < 0x80) {
        out[0] = byte(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = byte(0xC0 | (c >> 6));
        out[1] = byte(0x80 | (c & 0x3F));
        return 2;
    }
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
        return 0;
    }
    if (c < 0x10000) {
        out[0] = byte(0xE0 | (c >> 12));
        out[1] = byte(0x80 | ((c >> 6) & 0x3F));
        out[2] = byte(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = byte(0xF0 | (c >> 18));
    out[1] = byte(0x80 | ((c >> 12) & 0x3F));
    out[2] = byte(0x80 | ((c >> 6) & 0x3F));
    out[3] = byte(0x80 | (c & 0x3F));
    return 4;
}

} // namespace

bool WideToNarrow(const wchar_t* text, char* out, size_t outBytes) {
    if (out == nullptr || outBytes == 0) {
        return false;
    }
    out[0] = '\0';
    if (text == nullptr) {
        return false;
    }
    size_t used = 0;
    for (const wchar_t* p = text; *p != L'\0'; ++p) {
        char bytes[4];
        const size_t n = EncodeUtf8(static_cast<uint32_t>(*p), bytes);
        // The extra 1 reserves the terminator: a three-byte character fits an empty buffer of 4
        // bytes, but not one of 3.
        if (n == 0 || used + n + 1 > outBytes) {
            out[0] = '\0';
            return false;
        }
        for (size_t i = 0; i < n; ++i) {
            out[used++] = bytes[i];
        }
    }
    out[used] = '\0';
    return true;
}

} // namespace vexlor::platform
