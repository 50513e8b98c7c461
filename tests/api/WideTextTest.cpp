// The conversion of the W exports' text.
#include <gtest/gtest.h>

#include <string>

#include "api/WideText.h"

namespace vexlor {
namespace {

TEST(WideText, ConvertsUpToTheLimitAndRefusesTheRest) {
    EXPECT_EQ(NarrowFromWide(L"C:\\data\\cfg.bin"),
              std::optional<std::string>("C:\\data\\cfg.bin"));
    // An empty text is a success that holds an empty string, distinct from the empty optional that
    // reports a refusal.
    EXPECT_EQ(NarrowFromWide(L""), std::optional<std::string>(""));
    const std::wstring limit(kMaxNarrowTextBytes, L'x');
    ASSERT_TRUE(NarrowFromWide(limit.c_str()).has_value());
    EXPECT_EQ(NarrowFromWide(limit.c_str())->size(), kMaxNarrowTextBytes);
    // The limit is inclusive: exactly that many bytes convert, and one more is refused whole, not
    // cut short.
    EXPECT_FALSE(NarrowFromWide((limit + L"x").c_str()).has_value());
    EXPECT_FALSE(NarrowFromWide(nullptr).has_value());
    // A lone surrogate has no narrow form in any code page.
    const wchar_t lone[] = {L'a', static_cast<wchar_t>(0xDC00), L'\0'};
    EXPECT_FALSE(NarrowFromWide(lone).has_value());
#ifndef _WIN32
    // UTF-8: the limit counts bytes, not characters.
    EXPECT_EQ(NarrowFromWide(L"\u00e9\u4e2d\U0001F600"),
              std::optional<std::string>("\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"));
    // 512 characters are under the limit, but at two bytes each they need 1024 bytes, which is
    // over it.
    const std::wstring accents(512, L'\u00e9');
    EXPECT_FALSE(NarrowFromWide(accents.c_str()).has_value()) << "1024 bytes";
    // 0x110000 is one past U+10FFFF, the last code point, so it has no UTF-8 form.
    const wchar_t outside[] = {static_cast<wchar_t>(0x110000), L'\0'};
    EXPECT_FALSE(NarrowFromWide(outside).has_value());
#endif
}

TEST(WideText, WidensIntoACallersBufferOnlyWhenItFits) {
    wchar_t buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), L'#');
    // The size counts the terminator: six characters and the null fill exactly 7.
    EXPECT_TRUE(WideFromNarrow("Cam_01", buffer, 7));
    EXPECT_EQ(std::wstring(buffer), L"Cam_01");
    std::fill(std::begin(buffer), std::end(buffer), L'#');
    EXPECT_FALSE(WideFromNarrow("Cam_012", buffer, 7)) << "no room for the terminator";
    // A refused conversion leaves the buffer as it was, with no partial text.
    EXPECT_EQ(buffer[0], L'#');
    EXPECT_FALSE(WideFromNarrow("x", nullptr, 8));
#ifndef _WIN32
    EXPECT_TRUE(WideFromNarrow("\xC3\xA9", buffer, 8));
    EXPECT_EQ(buffer[0], L'\u00e9');
    EXPECT_EQ(buffer[1], L'\0');
    // In turn: a sequence cut short, an overlong slash, an encoded surrogate (U+D800) and a byte
    // that UTF-8 never uses.
    for (const char* bad : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xFF"}) {
        EXPECT_FALSE(WideFromNarrow(bad, buffer, 8)) << "invalid UTF-8";
    }
#endif
}

} // namespace
} // namespace vexlor
