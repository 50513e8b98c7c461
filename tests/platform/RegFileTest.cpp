// The text form of the Linux settings store: the registry export format.
#include <gtest/gtest.h>

#include <string>

#include "platform/RegFile.h"

namespace vexlor::platform::regfile {
namespace {

// Builds CRegTree objects in memory, turns them into registry export text with Serialize and reads
// that text back with Parse, whose result is empty when the text is refused. Keys are made with
// CreateKey before SetValue puts values in them, since SetValue fails on a key that does not
// exist. Expected values hold raw bytes with a numeric type, so a dword is spelled out least
// significant byte first: 10 becomes {10, 0, 0, 0}. The tests run from exact output, through a
// foreign export and refused input, to key rules and randomly damaged text.
Value Dword(std::string name, uint32_t v) {
    return Value{std::move(name),
                 4,
                 {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                  static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)}};
}

TEST(RegFile, WritesTheExportFormatAndReadsItBack) {
    CRegTree tree;
    // Creating the deepest key also creates its parents, which is why the SetValue calls below
    // succeed on Camera_00 and on Software\Maker.
    ASSERT_TRUE(tree.CreateKey("Software\\Maker\\Product\\Camera_00\\Gain"));
    ASSERT_TRUE(tree.SetValue("Software\\Maker\\Product\\Camera_00", Dword("Size", 0)));
    ASSERT_TRUE(
        tree.SetValue("Software\\Maker\\Product\\Camera_00\\Gain", Dword("Global", 0xFFFFFFFFu)));
    // Forty bytes are enough to make the hex list wrap. The pattern starts 00,07,0e and passes 255
    // at index 37, where 259 is cut to 3.
    std::vector<uint8_t> bytes(40);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(i * 7);
    }
    ASSERT_TRUE(
        tree.SetValue("Software\\Maker\\Product\\Camera_00\\Gain", Value{"Blob", 3, bytes}));
    // Quotes and backslashes in a name must come out escaped. The data's closing zero byte belongs
    // to the stored string but is not shown in the text, which reads "ok".
    ASSERT_TRUE(tree.SetValue("Software\\Maker", Value{"Say \"hi\" \\", 1, {'o', 'k', 0}}));
    // Type 11 has no notation of its own here, so it is written as a hex list with the type number
    // in hexadecimal: hex(b).
    ASSERT_TRUE(tree.SetValue("Software\\Maker", Value{"", 11, {1, 2}}));

    const std::string text = tree.Serialize();
    // rfind with position 0 can match only at the very start, so a result of 0 means the text
    // begins with the header.
    EXPECT_EQ(text.rfind("Windows Registry Editor Version 5.00\n\n", 0), 0u) << text;
    EXPECT_NE(
        text.find(
            "[HKEY_CURRENT_USER\\Software\\Maker\\Product\\Camera_00]\n\"Size\"=dword:00000000\n"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("\"Global\"=dword:ffffffff\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"Blob\"=hex:00,07,0e,"), std::string::npos) << text;
    EXPECT_NE(text.find(",\\\n  "), std::string::npos) << "long hex lists wrap: " << text;
    EXPECT_NE(text.find("\"Say \\\"hi\\\" \\\\\"=\"ok\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("@=hex(b):01,02\n"), std::string::npos) << text;
    // Parents come before their children.
    EXPECT_LT(text.find("[HKEY_CURRENT_USER\\Software\\Maker]"),
              text.find("[HKEY_CURRENT_USER\\Software\\Maker\\Product]"));

    const auto back = CRegTree::Parse(text);
    ASSERT_TRUE(back.has_value());
    // Equal text after a second Serialize shows that parsing lost no key, value or order that the
    // format can express.
    EXPECT_EQ(back->Serialize(), text);
    // Path and value name are spelled in another case on purpose: lookups must ignore it even
    // after a round trip.
    const Value* blob = back->FindValue("software\\MAKER\\product\\camera_00\\gain", "BLOB");
    ASSERT_NE(blob, nullptr);
    EXPECT_EQ(blob->type, 3u);
    EXPECT_EQ(blob->data, bytes);
}

TEST(RegFile, ReadsARegistryEditorExport) {
    // UTF-16LE with byte-order mark, CRLF, comments, continued hex lists,
    // deleting entries, lower- and upper-case hex.
    const std::string utf8 = "Windows Registry Editor Version 5.00\r\n\r\n"
                             "; exported\r\n"
                             "[HKEY_CURRENT_USER\\Software\\A]\r\n"
                             "\"Old\"=dword:1\r\n"
                             "\"Old\"=-\r\n"
                             "\"Wait\"=dword:0000000A\r\n"
                             "\"Ex\"=hex:00,00,00,\\\r\n"
                             "  00,00,00,f0,3F\r\n"
                             "\r\n"
                             "[HKEY_CURRENT_USER\\Software\\A\\Gone]\r\n"
                             "[-HKEY_CURRENT_USER\\Software\\A\\Gone]\r\n"
                             "[HKEY_CURRENT_USER\\Software\\A\\Caf\xC3\xA9]\r\n";
    // The widening is done by hand: each ASCII byte is followed by a zero high byte. Zeros are
    // appended as single characters because a string literal appended as a C string would end at
    // the first one.
    std::string utf16 = "\xFF\xFE";
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c == 0xC3) { // the one two-byte character above: U+00E9
            utf16 += '\xE9';
            utf16 += '\0';
            // Steps over 0xA9, the second UTF-8 byte; the loop's own increment then moves to the
            // next character.
            ++i;
            continue;
        }
        utf16 += static_cast<char>(c);
        utf16 += '\0';
    }
    const auto tree = CRegTree::Parse(utf16);
    ASSERT_TRUE(tree.has_value());
    // The file sets Old and then deletes it with "=-", so entries have to be applied in the order
    // they stand.
    EXPECT_EQ(tree->FindValue("Software\\A", "Old"), nullptr);
    const Value* wait = tree->FindValue("Software\\A", "Wait");
    ASSERT_NE(wait, nullptr);
    // Hexadecimal 0000000A is 10, stored low byte first.
    EXPECT_EQ(wait->data, (std::vector<uint8_t>{10, 0, 0, 0}));
    const Value* ex = tree->FindValue("Software\\A", "Ex");
    ASSERT_NE(ex, nullptr);
    // The backslash at the line end joins both parts of the list: three bytes before it and five
    // after it give eight.
    EXPECT_EQ(ex->data, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
    // A section header with a leading minus deletes the key that the header before it created.
    EXPECT_FALSE(tree->HasKey("Software\\A\\Gone"));
    // The tree holds key names as UTF-8 whatever the input encoding was, so the lookup uses the
    // two-byte form again.
    EXPECT_TRUE(tree->HasKey("Software\\A\\Caf\xC3\xA9"));
}

TEST(RegFile, RefusesTextThatIsNotAnExportOfTheUsersKeys) {
    const std::string header = "Windows Registry Editor Version 5.00\n";
    // Each entry breaks one rule, among them a nine-digit dword, an empty list item, an unclosed
    // type or name, an escape other than quote or backslash, another root key, an empty path part,
    // and a root that merely starts with the right name.
    const char* const bad[] = {
        "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n",
        "garbage",
        "\"Size\"=dword:0\n",
        "[HKEY_CURRENT_USER\\A]\n\"V\"=dword:000000001\n",
        "[HKEY_CURRENT_USER\\A]\n\"V\"=dword:xyz\n",
        "[HKEY_CURRENT_USER\\A]\n\"V\"=hex:1,2,zz\n",
        "[HKEY_CURRENT_USER\\A]\n\"V\"=hex:1,,2\n",
        "[HKEY_CURRENT_USER\\A]\n\"V\"=hex(4:00\n",
        "[HKEY_CURRENT_USER\\A]\n\"V=dword:0\n",
        "[HKEY_CURRENT_USER\\A]\n\"V\"=\"a\\nb\"\n",
        "[HKEY_CURRENT_USER\\A]\n\"V\" dword:0\n",
        "[HKEY_CURRENT_USER\\A]\nplain words\n",
        "[HKEY_LOCAL_MACHINE\\A]\n",
        "[HKEY_CURRENT_USER\\A\\\\B]\n",
        "[HKEY_CURRENT_USER\\A\n",
        "[HKEY_CURRENT_USERX]\n",
    };
    for (const char* body : bad) {
        // The two bodies starting with R or g stand alone, to test a wrong or absent header. The
        // others get the valid header in front, so a refusal must come from the body itself.
        const std::string text =
            body[0] == 'R' || body[0] == 'g' ? std::string(body) : header + body;
        EXPECT_FALSE(CRegTree::Parse(text).has_value()) << text;
    }
    // Malformed UTF-16.
    EXPECT_FALSE(CRegTree::Parse(std::string("\xFF\xFE\x00\xD8", 4)).has_value());
    // Blank text is an empty store.
    EXPECT_TRUE(CRegTree::Parse("").has_value());
    // Line ends alone count as blank too, so the header is not required here.
    EXPECT_TRUE(CRegTree::Parse("\n\r\n").has_value());
}

TEST(RegFile, KeysAreCaseInsensitiveAndTreesDeleteOnlyTheirDescendants) {
    CRegTree tree;
    ASSERT_TRUE(tree.CreateKey("Root\\Camera_01\\Gain"));
    // This name and the next start with "Camera_01" but are siblings. They also sort before
    // "Camera_01\Gain", as '1' and the space are lower than the backslash, so a deletion by plain
    // prefix or by sorted range would wrongly take them.
    ASSERT_TRUE(tree.CreateKey("Root\\Camera_011"));
    ASSERT_TRUE(tree.CreateKey("Root\\Camera_01 B"));
    ASSERT_TRUE(tree.SetValue("ROOT\\camera_01", Dword("Size", 3)));
    ASSERT_TRUE(tree.SetValue("root\\Camera_01", Dword("SIZE", 4)));
    // Both spellings address one value: the second SetValue replaced the data instead of adding an
    // entry.
    EXPECT_EQ(tree.FindKey("Root\\Camera_01")->values.size(), 1u);
    // The spelling used first is the one that stays.
    EXPECT_EQ(tree.FindValue("Root\\Camera_01", "size")->name, "Size");
    // SetValue does not create a missing key.
    EXPECT_FALSE(tree.SetValue("Root\\Missing", Dword("X", 1)));
    EXPECT_FALSE(tree.CreateKey("Root\\\\Bad"));
    EXPECT_FALSE(tree.CreateKey("\\Root"));
    // A line break in a name would split its entry over two lines of a line-based format.
    EXPECT_FALSE(tree.SetValue("Root", Dword("Line\nBreak", 1)));

    EXPECT_TRUE(tree.DeleteTree("root\\camera_01"));
    EXPECT_FALSE(tree.HasKey("Root\\Camera_01"));
    EXPECT_FALSE(tree.HasKey("Root\\Camera_01\\Gain"));
    EXPECT_TRUE(tree.HasKey("Root\\Camera_011"));
    EXPECT_TRUE(tree.HasKey("Root\\Camera_01 B"));
    EXPECT_TRUE(tree.HasKey("Root"));
    // The first deletion removed the key, so a second one has nothing to delete and reports
    // failure.
    EXPECT_FALSE(tree.DeleteTree("Root\\Camera_01"));
}

TEST(RegFile, DamagedTextNeverReadsOutOfBoundsAndWhatParsesRoundTrips) {
    CRegTree tree;
    ASSERT_TRUE(tree.CreateKey("Software\\Maker\\Camera_00\\Gain"));
    ASSERT_TRUE(tree.SetValue("Software\\Maker\\Camera_00", Dword("Size", 1)));
    ASSERT_TRUE(tree.SetValue("Software\\Maker\\Camera_00\\Gain",
                              Value{"ExposureEx", 3, std::vector<uint8_t>(30, 0x3F)}));
    ASSERT_TRUE(tree.SetValue("Software\\Maker", Value{"Name", 1, {'a', '"', 'b', 0}}));
    const std::string text = tree.Serialize();
    // Damaged text may be refused or accepted, but what is accepted must be stable: its serialized
    // form parses and serializes to the same text. The comparison starts from that form, not from
    // the input, whose layout may differ. An ASSERT that fails here leaves just the lambda.
    const auto check = [](const std::string& damaged) {
        const auto parsed = CRegTree::Parse(damaged);
        if (parsed) {
            const std::string again = parsed->Serialize();
            const auto reparsed = CRegTree::Parse(again);
            ASSERT_TRUE(reparsed.has_value()) << damaged;
            EXPECT_EQ(reparsed->Serialize(), again);
        }
    };
    // Runs from the empty text to the whole text, both ends included.
    for (size_t cut = 0; cut <= text.size(); ++cut) {
        check(text.substr(0, cut));
    }
    // A fixed seed makes every run damage the same places, so a failure can be repeated. The
    // unsigned arithmetic wraps by definition.
    uint32_t seed = 12345;
    const char replacements[] = {'"', '\\', '[', ']', '=', ',', ':', '\n', '\0', 'x', '\xFF'};
    for (int round = 0; round < 2000; ++round) {
        std::string damaged = text;
        for (int k = 0; k < 3; ++k) {
            seed = seed * 1664525u + 1013904223u;
            // Position and replacement come from the upper bits of the seed, as the low bits of
            // such a generator repeat after short cycles.
            const size_t at = (seed >> 8) % damaged.size();
            damaged[at] = replacements[(seed >> 24) % sizeof replacements];
        }
        check(damaged);
    }
}

} // namespace
} // namespace vexlor::platform::regfile
