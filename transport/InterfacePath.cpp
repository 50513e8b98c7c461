/*
 * Builds and takes apart device-interface paths, and reads lists of hex ids from text. The
 * functions share no state; writer and reader of a path meet only in fixed character offsets, so
 * the prefix FormatInterfacePath writes must keep the length ParsePathIds counts on. Both id
 * parsers get their digits through ParseHex16 and change their id outputs only on success.
 */
#include "transport/InterfacePath.h"

#include <cctype>
#include <cstdio>

namespace vexlor::transport {

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// One to four hex digits.
bool ParseHex16(std::string_view text, uint16_t* value) {
    // Four digits cap the value at 0xFFFF, so the cast below loses nothing: "1A3" runs 1, 26, 419.
    if (text.empty() || text.size() > 4) {
        return false;
    }
    unsigned v = 0;
    for (char c : text) {
        int d = HexValue(c);
        if (d < 0) {
            return false;
        }
        v = v * 16 + static_cast<unsigned>(d);
    }
    *value = static_cast<uint16_t>(v);
    return true;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

} // namespace

std::string GuidText(const platform::Guid& g) {
    char text[40];
    std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", g.data1,
                  g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4],
                  g.data4[5], g.data4[6], g.data4[7]);
    return text;
}

std::string FormatInterfacePath(uint16_t vendorId, uint16_t productId, std::string_view instance,
                                const platform::Guid& guid) {
    char ids[32];
    std::snprintf(ids, sizeof ids, "vid_%04x&pid_%04x#", vendorId, productId);
    // These 8 characters plus "vid_" put the vendor id at 12; its four digits and "&pid_" put the
    // product id at 21.
    std::string path = "\\\\?\\usb#";
    path += ids;
    path += instance;
    path += '#';
    path += GuidText(guid);
    return path;
}

bool ParsePathIds(std::string_view path, uint16_t* vendorId, uint16_t* productId) {
    // At least 25 characters are needed. Only the two digit groups are looked at, not the text
    // around them.
    if (path.size() < kPathProductIdOffset + 4) {
        return false;
    }
    uint16_t vid = 0;
    uint16_t pid = 0;
    if (!ParseHex16(path.substr(kPathVendorIdOffset, 4), &vid) ||
        !ParseHex16(path.substr(kPathProductIdOffset, 4), &pid)) {
        return false;
    }
    *vendorId = vid;
    *productId = pid;
    return true;
}

bool SamePath(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        // tolower is undefined for most negative values, which a plain char may hold, hence the
        // casts.
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

bool ParseHexIdList(std::string_view text, size_t maxItems, std::vector<uint16_t>* ids,
                    std::string* error) {
    std::vector<uint16_t> out;
    // A blank text has to be caught here, since the loop would report it as an empty entry.
    if (Trim(text).empty()) {
        ids->clear();
        return true;
    }
    size_t start = 0;
    while (true) {
        size_t comma = text.find(',', start);
        std::string_view item = Trim(text.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        std::string itemText(item);
        if (item.size() >= 2 && item[0] == '0' && (item[1] == 'x' || item[1] == 'X')) {
            item.remove_prefix(2);
        }
        // Catches a bare "0x" and also "3150,", whose last pass starts at the end of the text.
        if (item.empty()) {
            *error = "empty entry" + (itemText.empty() ? std::string() : " \"" + itemText + "\"");
            return false;
        }
        uint16_t v = 0;
        if (!ParseHex16(item, &v)) {
            *error = "\"" + itemText + "\" is not a hex number of at most four digits";
            return false;
        }
        // Checked before the append, so exactly maxItems entries pass; duplicates count and are
        // kept.
        if (out.size() == maxItems) {
            *error = "more than " + std::to_string(maxItems) + " entries";
            return false;
        }
        out.push_back(v);
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    *ids = std::move(out);
    return true;
}

} // namespace vexlor::transport
