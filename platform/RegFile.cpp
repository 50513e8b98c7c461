/*
 * Keeps registry keys in one flat ordered map and turns that map into text and back. Parse decodes
 * the input to UTF-8, joins wrapped lines, then applies each section and value line through the
 * same CreateKey, SetValue and delete methods that callers use. Serialize walks the map and hands
 * each value to AppendValueLine, whose output the Parse helpers read back to the same type and
 * bytes. Caseless comparison of names and the path order of PathLess underlie every lookup, and
 * DeleteTree depends on that order.
 */
#include "platform/RegFile.h"

#include <algorithm>
#include <cstdio>

#include "platform/Utf8.h"

namespace vexlor::platform::regfile {

namespace {

// The registry's numbers for REG_SZ, REG_BINARY and REG_DWORD. Other types need no constant, as
// they travel by number in the hex(n): form.
constexpr uint32_t kTypeString = 1;
constexpr uint32_t kTypeBinary = 3;
constexpr uint32_t kTypeDword = 4;
// Hex lists are wrapped like the registry editor wraps them.
constexpr size_t kLineWidth = 76;

// Folds ASCII letters only and ignores the locale, so the bytes of a multi-byte UTF-8 character
// must match exactly.
char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Sort key of one path character: the separator below everything else.
unsigned PathRank(char c) {
    // By plain character codes "a b" would sort between "a" and "a\b", since a space (0x20) is
    // below a backslash (0x5C). With the separator at 0 and a space at 33, "a\b" comes directly
    // after "a". The + 1 keeps rank 0 for the separator alone.
    return c == '\\' ? 0u : static_cast<unsigned>(static_cast<unsigned char>(LowerAscii(c))) + 1u;
}

std::string_view Trim(std::string_view text) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && isSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && NamesEqual(text.substr(0, prefix.size()), prefix);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = LowerAscii(c);
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Parses 1 to maxDigits hex digits, the whole text.
std::optional<uint32_t> ParseHexNumber(std::string_view text, size_t maxDigits) {
    // Callers pass at most 8 digits, so the sum below cannot overflow 32 bits.
    if (text.empty() || text.size() > maxDigits) {
        return std::nullopt;
    }
    uint32_t value = 0;
    for (char c : text) {
        const int digit = HexDigit(c);
        if (digit < 0) {
            return std::nullopt;
        }
        value = value * 16u + static_cast<uint32_t>(digit);
    }
    return value;
}

// "aa,bb,cc" (spaces allowed around the bytes); an empty text is no bytes.
std::optional<std::vector<uint8_t>> ParseHexList(std::string_view text) {
    std::vector<uint8_t> bytes;
    text = Trim(text);
    if (text.empty()) {
        return bytes;
    }
    for (;;) {
        const size_t comma = text.find(',');
        // Without a comma, substr takes the whole rest. An empty piece is refused by
        // ParseHexNumber, so "aa,,bb" and "aa," both fail.
        const auto byte = ParseHexNumber(Trim(text.substr(0, comma)), 2);
        if (!byte) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<uint8_t>(*byte));
        if (comma == std::string_view::npos) {
            return bytes;
        }
        text.remove_prefix(comma + 1);
    }
}

// A quoted string with the escapes \\ and \" at the start of text; text is
// advanced past the closing quote.
std::optional<std::string> ParseQuoted(std::string_view& text) {
    // The caller's view moves only on success; each failure leaves it where it was.
    if (text.empty() || text.front() != '"') {
        return std::nullopt;
    }
    std::string out;
    for (size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            text.remove_prefix(i + 1);
            return out;
        }
        if (c == '\\') {
            if (i + 1 >= text.size() || (text[i + 1] != '\\' && text[i + 1] != '"')) {
                return std::nullopt;
            }
            // Stepping over the escaped character here keeps an escaped quote from ending the
            // string.
            out.push_back(text[++i]);
        } else {
            out.push_back(c);
        }
    }
    return std::nullopt;
}

// The inverse of ParseQuoted. Control characters pass through unescaped, so names and data are
// checked for them beforehand.
std::string Quote(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// A REG_SZ that the quoted form carries: text, one terminating NUL, nothing
// that would break the line.
bool IsPlainString(const Value& value) {
    if (value.type != kTypeString || value.data.empty() || value.data.back() != 0) {
        return false;
    }
    // The range stops before the terminating NUL. A NUL or line feed inside the text fails the
    // test, and the value is then written as hex(1): with its bytes intact.
    return std::none_of(value.data.begin(), value.data.end() - 1,
                        [](uint8_t b) { return b < 0x20 || b == 0x7F; });
}

void AppendValueLine(std::string& out, const Value& value) {
    std::string line = value.name.empty() ? std::string("@") : Quote(value.name);
    line += '=';
    // A DWORD whose data is not 4 bytes long falls through to hex(4):, which keeps the bytes as
    // they are.
    if (value.type == kTypeDword && value.data.size() == 4) {
        // The data is little-endian: bytes 2a 00 00 00 give 0x0000002a and the line ends in
        // dword:0000002a.
        const uint32_t v = static_cast<uint32_t>(value.data[0]) |
                           (static_cast<uint32_t>(value.data[1]) << 8) |
                           (static_cast<uint32_t>(value.data[2]) << 16) |
                           (static_cast<uint32_t>(value.data[3]) << 24);
        char digits[16];
        std::snprintf(digits, sizeof digits, "dword:%08x", static_cast<unsigned>(v));
        out += line + digits + "\n";
        return;
    }
    if (IsPlainString(value)) {
        // The final NUL is left out of the text; ParseData puts it back.
        out += line +
               Quote(std::string_view(reinterpret_cast<const char*>(value.data.data()),
                                      value.data.size() - 1)) +
               "\n";
        return;
    }
    if (value.type == kTypeBinary) {
        line += "hex:";
    } else {
        char prefix[24];
        std::snprintf(prefix, sizeof prefix, "hex(%x):", static_cast<unsigned>(value.type));
        line += prefix;
    }
    // Empty data leaves nothing after the colon, which ParseHexList reads back as no bytes.
    for (size_t i = 0; i < value.data.size(); ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned>(value.data[i]));
        line += byte;
        if (i + 1 < value.data.size()) {
            line += ',';
            // Breaking only after a comma lets the joined lines form one valid list again. The
            // width is tested after the comma is added, so it is a threshold and not a maximum:
            // for a value named A, the 8 characters of "A"=hex: plus 23 bytes at 3 each make 77,
            // and the backslash follows.
            if (line.size() >= kLineWidth) {
                out += line + "\\\n";
                line = "  ";
            }
        }
    }
    out += line + "\n";
}

// Text as UTF-8: UTF-16LE with a byte-order mark is converted, a UTF-8
// byte-order mark is dropped. Nothing for malformed UTF-16.
std::optional<std::string> DecodeText(std::string_view text) {
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") {
        return std::string(text.substr(3));
    }
    if (text.size() < 2 || text.substr(0, 2) != "\xFF\xFE") {
        return std::string(text);
    }
    // UTF-16 comes in 2-byte units, so an odd length means a cut-off text; the check also keeps
    // unit() within bounds.
    if (text.size() % 2 != 0) {
        return std::nullopt;
    }
    std::string out;
    const auto unit = [&text](size_t i) {
        return static_cast<uint32_t>(static_cast<unsigned char>(text[i])) |
               (static_cast<uint32_t>(static_cast<unsigned char>(text[i + 1])) << 8);
    };
    for (size_t i = 2; i < text.size(); i += 2) {
        uint32_t cp = unit(i);
        // A low surrogate is valid only after a high one, and pairs are consumed together below,
        // so one met here stands alone.
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return std::nullopt;
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 3 >= text.size()) {
                return std::nullopt;
            }
            const uint32_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) {
                return std::nullopt;
            }
            // Each surrogate carries 10 bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            // The extra step of i then skips the low half.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

// The key path of a section line's inside ("HKEY_CURRENT_USER\a\b").
std::optional<std::string> SectionPath(std::string_view inside) {
    if (!StartsWith(inside, kHive)) {
        return std::nullopt;
    }
    inside.remove_prefix(kHive.size());
    if (!inside.empty()) {
        // Requiring the separator rejects a longer name that merely begins with the hive's, such
        // as HKEY_CURRENT_USERS.
        if (inside.front() != '\\') {
            return std::nullopt;
        }
        inside.remove_prefix(1);
    }
    if (!IsValidPath(inside)) {
        return std::nullopt;
    }
    return std::string(inside);
}

// The data part of a value line (after '='): a value, or nothing when the
// line deletes the value ("-"). Sets ok to false for text it does not know.
std::optional<Value> ParseData(std::string_view text, bool& ok) {
    // An empty result has two meanings, which ok separates: true for a deletion, false for text
    // that could not be read. Branches that fail to parse fall through to the end, where ok is
    // cleared.
    ok = true;
    text = Trim(text);
    Value value;
    if (text == "-") {
        return std::nullopt;
    }
    if (!text.empty() && text.front() == '"') {
        std::string_view rest = text;
        const auto s = ParseQuoted(rest);
        // Only white space may follow the closing quote.
        if (s && Trim(rest).empty()) {
            value.type = kTypeString;
            value.data.assign(s->begin(), s->end());
            value.data.push_back(0);
            return value;
        }
    } else if (StartsWith(text, "dword:")) {
        if (const auto v = ParseHexNumber(text.substr(6), 8)) {
            value.type = kTypeDword;
            value.data = {static_cast<uint8_t>(*v), static_cast<uint8_t>(*v >> 8),
                          static_cast<uint8_t>(*v >> 16), static_cast<uint8_t>(*v >> 24)};
            return value;
        }
    } else if (StartsWith(text, "hex")) {
        std::string_view rest = text.substr(3);
        // Plain hex: means binary. For hex(7):00 the parenthesis closes at index 2 of the rest, so
        // one digit is parsed and the type is 7; a missing or empty number leaves type without a
        // value and the line is refused.
        std::optional<uint32_t> type = kTypeBinary;
        if (!rest.empty() && rest.front() == '(') {
            const size_t close = rest.find(')');
            type = close == std::string_view::npos ? std::nullopt
                                                   : ParseHexNumber(rest.substr(1, close - 1), 8);
            rest.remove_prefix(close == std::string_view::npos ? rest.size() : close + 1);
        }
        if (type && !rest.empty() && rest.front() == ':') {
            if (auto bytes = ParseHexList(rest.substr(1))) {
                value.type = *type;
                value.data = std::move(*bytes);
                return value;
            }
        }
    }
    ok = false;
    return std::nullopt;
}

} // namespace

// Paths that differ only in ASCII case are equivalent here, so they name one key in the map. A
// path also sorts before any longer path that begins with it.
bool PathLess::operator()(std::string_view a, std::string_view b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return PathRank(x) < PathRank(y); });
}

bool NamesEqual(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal reads as many characters from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return LowerAscii(x) == LowerAscii(y);
           });
}

bool IsValidPath(std::string_view path) {
    if (path.empty()) {
        return true;
    }
    if (path.front() == '\\' || path.back() == '\\' ||
        path.find("\\\\") != std::string_view::npos) {
        return false;
    }
    return std::none_of(path.begin(), path.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

bool IsValidValueName(std::string_view name) {
    return std::none_of(name.begin(), name.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

std::string JoinPath(std::string_view base, std::string_view relative) {
    if (base.empty()) {
        return std::string(relative);
    }
    if (relative.empty()) {
        return std::string(base);
    }
    std::string out(base);
    out += '\\';
    out += relative;
    return out;
}

// The pointer leads into the map: adding other keys leaves it valid, erasing this key does not.
const Key* CRegTree::FindKey(std::string_view path) const {
    const auto it = keys_.find(path);
    return it == keys_.end() ? nullptr : &it->second;
}

Key* CRegTree::FindMutableKey(std::string_view path) {
    const auto it = keys_.find(path);
    return it == keys_.end() ? nullptr : &it->second;
}

const Value* CRegTree::FindValue(std::string_view path, std::string_view name) const {
    const Key* key = FindKey(path);
    if (key == nullptr) {
        return nullptr;
    }
    // The returned value lives in the key's vector, so adding or deleting values of that key can
    // invalidate the pointer.
    const auto it = std::find_if(key->values.begin(), key->values.end(),
                                 [name](const Value& v) { return NamesEqual(v.name, name); });
    return it == key->values.end() ? nullptr : &*it;
}

bool CRegTree::CreateKey(std::string_view path) {
    if (!IsValidPath(path)) {
        return false;
    }
    // Each prefix that ends before a separator is an ancestor.
    for (size_t end = 0; end <= path.size(); ++end) {
        // Counting the end of the path as a separator includes the key itself: "a\b\c" creates
        // "a", "a\b" and "a\b\c" in that order. Keys already there keep their stored case and
        // values. An empty path succeeds without adding an entry.
        if (end == path.size() || path[end] == '\\') {
            const std::string_view prefix = path.substr(0, end);
            if (!prefix.empty() && keys_.find(prefix) == keys_.end()) {
                keys_.emplace(std::string(prefix), Key{std::string(prefix), {}});
            }
        }
    }
    return true;
}

bool CRegTree::SetValue(std::string_view path, Value value) {
    if (!IsValidValueName(value.name)) {
        return false;
    }
    Key* key = FindMutableKey(path);
    if (key == nullptr) {
        // The root always counts as existing, yet CreateKey stores no entry for it, so its entry
        // is made when the first value arrives.
        if (!path.empty()) {
            return false;
        }
        key = &keys_.emplace(std::string(), Key{}).first->second;
    }
    const auto it = std::find_if(key->values.begin(), key->values.end(), [&value](const Value& v) {
        return NamesEqual(v.name, value.name);
    });
    if (it != key->values.end()) {
        // The stored name keeps its case, as in the registry.
        it->type = value.type;
        it->data = std::move(value.data);
    } else {
        key->values.push_back(std::move(value));
    }
    return true;
}

bool CRegTree::DeleteValue(std::string_view path, std::string_view name) {
    Key* key = FindMutableKey(path);
    if (key == nullptr) {
        return false;
    }
    const auto it = std::find_if(key->values.begin(), key->values.end(),
                                 [name](const Value& v) { return NamesEqual(v.name, name); });
    if (it == key->values.end()) {
        return false;
    }
    key->values.erase(it);
    return true;
}

bool CRegTree::DeleteTree(std::string_view path) {
    // The root itself cannot be deleted.
    if (path.empty() || keys_.find(path) == keys_.end()) {
        return false;
    }
    // The key's descendants follow it directly in path order.
    auto it = keys_.find(path);
    // The trailing separator keeps a sibling such as "a\bc" when "a\b" is deleted. Being a copy,
    // the prefix also outlives the erased key, whose string path may point into.
    const std::string prefix = std::string(path) + '\\';
    it = keys_.erase(it);
    while (it != keys_.end() && StartsWith(it->first, prefix)) {
        it = keys_.erase(it);
    }
    return true;
}

std::string CRegTree::Serialize() const {
    std::string out(kHeader);
    out += "\n\n";
    // Map order puts the root's section first, if it has an entry, and each parent before its
    // children.
    for (const auto& [path, key] : keys_) {
        out += '[';
        out += kHive;
        if (!path.empty()) {
            out += '\\';
            out += path;
        }
        out += "]\n";
        for (const Value& value : key.values) {
            AppendValueLine(out, value);
        }
        out += '\n';
    }
    return out;
}

std::optional<CRegTree> CRegTree::Parse(std::string_view raw) {
    const std::optional<std::string> decoded = DecodeText(raw);
    if (!decoded) {
        return std::nullopt;
    }
    CRegTree tree;
    std::string_view text = *decoded;
    bool headerSeen = false;
    std::optional<std::string> section;
    while (!text.empty()) {
        // One logical line: value lines ending in a backslash continue on the
        // next line (long hex lists).
        std::string line;
        for (;;) {
            const size_t end = text.find('\n');
            std::string_view physical = text.substr(0, end);
            text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
            if (!physical.empty() && physical.back() == '\r') {
                physical.remove_suffix(1);
            }
            // Continuation lines lose their indent; the first line stays as read.
            line += line.empty() ? physical : Trim(physical);
            const std::string_view so_far = Trim(line);
            // Only value lines may continue, so a comment or section line that ends in a backslash
            // does not swallow the line after it.
            const bool valueLine =
                !so_far.empty() && (so_far.front() == '"' || so_far.front() == '@');
            if (!valueLine || so_far.back() != '\\' || text.empty()) {
                break;
            }
            // Cuts the backslash together with any white space behind it, so the next piece joins
            // directly after the comma.
            line.resize(line.find_last_of('\\'));
        }
        const std::string_view content = Trim(line);
        if (content.empty() || content.front() == ';') {
            continue;
        }
        // Blank lines and comments may precede the header, but the first other line must match it
        // exactly, case included.
        if (!headerSeen) {
            if (content != kHeader) {
                return std::nullopt;
            }
            headerSeen = true;
            continue;
        }
        if (content.front() == '[') {
            if (content.back() != ']') {
                return std::nullopt;
            }
            // A lone "[" has already failed the check for "]", so content holds at least 2
            // characters and the subtraction cannot wrap.
            std::string_view inside = content.substr(1, content.size() - 2);
            const bool remove = !inside.empty() && inside.front() == '-';
            if (remove) {
                inside.remove_prefix(1);
            }
            section = SectionPath(inside);
            if (!section) {
                return std::nullopt;
            }
            if (remove) {
                // Values after a deleting section have no key to go to.
                tree.DeleteTree(*section);
                section.reset();
                continue;
            }
            if (!section->empty()) {
                // SectionPath has validated the path, so this succeeds, and the key exists for the
                // value lines that follow.
                tree.CreateKey(*section);
            }
            continue;
        }
        // A value line needs an open section: one before the first section, or after a deleting
        // one, fails the whole parse.
        if (!section) {
            return std::nullopt;
        }
        std::string_view rest = content;
        std::string name;
        if (rest.front() == '@') {
            rest.remove_prefix(1);
        } else {
            auto quoted = ParseQuoted(rest);
            if (!quoted) {
                return std::nullopt;
            }
            name = std::move(*quoted);
        }
        rest = Trim(rest);
        if (rest.empty() || rest.front() != '=') {
            return std::nullopt;
        }
        bool ok = false;
        std::optional<Value> value = ParseData(rest.substr(1), ok);
        if (!ok || !IsValidValueName(name)) {
            return std::nullopt;
        }
        if (value) {
            value->name = std::move(name);
            // A name that occurs again in the key replaces the earlier data, so the last line
            // wins.
            tree.SetValue(*section, std::move(*value));
        } else {
            // Deleting a value that is not there is no error, so the result is ignored.
            tree.DeleteValue(*section, name);
        }
    }
    return tree;
}

} // namespace vexlor::platform::regfile
