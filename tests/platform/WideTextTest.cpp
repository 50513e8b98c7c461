// Wide text to the narrow form of the narrow exports.
#include <gtest/gtest.h>

#include <string>

#include "platform/WideText.h"

namespace vexlor::platform {
namespace {

// Converts wide strings into a 16-byte buffer around its limit. The limit counts the terminator,
// so 15 characters fit and 16 do not.
TEST(WideText, ConvertsWithinTheLimitTerminatorIncluded) {
    char out[16];
    ASSERT_TRUE(WideToNarrow(L"C:\\mask.msk", out, sizeof out));
    EXPECT_STREQ(out, "C:\\mask.msk");
    const std::wstring fits(15, L'x');
    EXPECT_TRUE(WideToNarrow(fits.c_str(), out, sizeof out));
    EXPECT_EQ(std::string(out), std::string(15, 'x'));
    const std::wstring tooLong(16, L'x');
    EXPECT_FALSE(WideToNarrow(tooLong.c_str(), out, sizeof out));
    // A failed conversion leaves an empty string, not a cut one or the text from the call before.
    EXPECT_STREQ(out, "");
    EXPECT_FALSE(WideToNarrow(nullptr, out, sizeof out));
    EXPECT_TRUE(WideToNarrow(L"", out, sizeof out));
    EXPECT_STREQ(out, "");
}

#ifndef _WIN32
TEST(WideTextLinux, EncodesUtf8AndRefusesWhatIsNoCharacter) {
    char out[16];
    // Covers encodings of two, three and four bytes, nine in all.
    ASSERT_TRUE(WideToNarrow(L"\u00e9\u4e2d\U0001F600", out, sizeof out));
    EXPECT_STREQ(out, "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");
    // Multi-byte characters count by their bytes: 5 x 3 + terminator = 16.
    EXPECT_TRUE(WideToNarrow(L"\u4e2d\u4e2d\u4e2d\u4e2d\u4e2d", out, sizeof out));
    // One more byte makes 1 + 15 + 1 = 17, one too many.
    EXPECT_FALSE(WideToNarrow(L"a\u4e2d\u4e2d\u4e2d\u4e2d\u4e2d", out, sizeof out));
    // 0xD800 is half of a surrogate pair, which UTF-8 may not encode.
    const wchar_t surrogate[] = {L'a', static_cast<wchar_t>(0xD800), 0};
    EXPECT_FALSE(WideToNarrow(surrogate, out, sizeof out));
    // One above the highest code point, 0x10FFFF.
    const wchar_t beyond[] = {static_cast<wchar_t>(0x110000), 0};
    EXPECT_FALSE(WideToNarrow(beyond, out, sizeof out));
}
#endif

} // namespace
} // namespace vexlor::platform
