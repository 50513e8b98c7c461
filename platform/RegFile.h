// A tree of registry keys and typed values held in memory, and its text form:
// the registry export format ("Windows Registry Editor Version 5.00",
// [HKEY_CURRENT_USER\...] sections, "Name"=dword:... and hex: values). The
// Linux settings store keeps the current user's registry in this form; the
// format is the one Windows' registry editor exports and imports, so users can
// read the file, edit it, and carry settings between machines.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexlor::platform::regfile {

// The first line of every file.
inline constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
// The hive every section lies in.
inline constexpr std::string_view kHive = "HKEY_CURRENT_USER";

struct Value {
    std::string name; // empty for the key's default value ("@")
    uint32_t type = 0;
    std::vector<uint8_t> data;
};

struct Key {
    std::string path; // below HKEY_CURRENT_USER, with the case it was created with
    std::vector<Value> values;
};

// Orders key paths component by component without regard to ASCII case, so a
// key sorts right after its parent and before the parent's next sibling.
struct PathLess {
    bool operator()(std::string_view a, std::string_view b) const;
    using is_transparent = void;
};

// True for "" (HKEY_CURRENT_USER itself) and for paths of non-empty components
// separated by single backslashes.
bool IsValidPath(std::string_view path);
// True for a value name that the text form can carry (no control characters).
bool IsValidValueName(std::string_view name);
// Joins a key path and a relative path.
std::string JoinPath(std::string_view base, std::string_view relative);
bool NamesEqual(std::string_view a, std::string_view b);

class CRegTree {
public:
    const Key* FindKey(std::string_view path) const;
    bool HasKey(std::string_view path) const { return path.empty() || FindKey(path) != nullptr; }
    const Value* FindValue(std::string_view path, std::string_view name) const;

    // Creates the key and any missing key on its path. False for an invalid
    // path.
    bool CreateKey(std::string_view path);
    // Sets a value of an existing key. False when the key is missing or the
    // name invalid.
    bool SetValue(std::string_view path, Value value);
    bool DeleteValue(std::string_view path, std::string_view name);
    // Deletes the key and every key below it. False when it is missing.
    bool DeleteTree(std::string_view path);

    // The text form: the header, then one section per key in path order.
    std::string Serialize() const;
    // Reads the text form (UTF-8, or UTF-16LE with its byte-order mark as the
    // Windows registry editor writes it; CRLF or LF lines). Nothing when the
    // text is not a registry export of HKEY_CURRENT_USER keys. An empty text
    // is an empty tree.
    static std::optional<CRegTree> Parse(std::string_view text);

private:
    Key* FindMutableKey(std::string_view path);
    std::map<std::string, Key, PathLess> keys_;
};

} // namespace vexlor::platform::regfile
