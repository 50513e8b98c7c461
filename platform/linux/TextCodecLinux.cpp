// Wide text (UTF-32 wchar_t) to and from UTF-8.
#include <cstdint>

#include "platform/TextCodec.h"
#include "platform/Utf8.h"

namespace vexlor::platform {

// The result is all or nothing: the first value that is no Unicode scalar value empties narrow and
// ends the call. The view's length ends the loop, so zero characters inside the text are converted
// like others.
bool WideToNarrow(std::wstring_view wide, std::string& narrow) {
    narrow.clear();
    for (wchar_t ch : wide) {
        const auto cp = static_cast<uint32_t>(ch);
        if (!IsScalarValue(cp)) {
            narrow.clear();
            return false;
        }
        AppendUtf8(narrow, cp);
    }
    return true;
}

bool NarrowToWide(std::string_view narrow, std::wstring& wide) {
    wide.clear();
    for (size_t i = 0; i < narrow.size();) {
        const auto lead = static_cast<unsigned char>(narrow[i]);
        size_t extra = 0;
        uint32_t cp = 0;
        // The smallest value that needs the chosen length; a smaller one is an overlong form, such
        // as C0 80, which decodes to 0 although two bytes start at 0x80.
        uint32_t least = 0;
        if (lead < 0x80) {
            cp = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            cp = lead & 0x1Fu;
            least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            cp = lead & 0x0Fu;
            least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            cp = lead & 0x07u;
            least = 0x10000;
        } else {
            wide.clear();
            return false;
        }
        // The sequence's last byte is at i + extra, so this check must come before the loop below
        // reads ahead.
        if (extra > 0 && i + extra >= narrow.size()) {
            wide.clear();
            return false;
        }
        for (size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(narrow[i + k]);
            if ((next & 0xC0) != 0x80) {
                wide.clear();
                return false;
            }
            // Each following byte adds six bits: E2 82 AC starts with 2, becomes 0x82, then
            // 0x20AC.
            cp = (cp << 6) | (next & 0x3Fu);
        }
        // Overlong forms and values outside Unicode are refused.
        if (cp < least || !IsScalarValue(cp)) {
            wide.clear();
            return false;
        }
        wide.push_back(static_cast<wchar_t>(cp));
        i += extra + 1;
    }
    return true;
}

} // namespace vexlor::platform
