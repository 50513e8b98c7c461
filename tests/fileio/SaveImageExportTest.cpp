// Vexlor_SaveImage and Vexlor_SaveImageW up to the point where they need a
// processed frame. Saving a frame from the (virtual) camera is tested with the
// capture front end.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fileio/LibraryReaders.h"
#include "support/HandleFixture.h"
#include "vexlor/VexlorSdk.h"

namespace vexlor {
namespace {

using SaveImageExport = test::HandleFixture;

TEST_F(SaveImageExport, BeforeTheFirstFrameRecordsNotReadyAndCreatesNoFile) {
    for (int32_t format : {VEXLOR_FILE_BMP, VEXLOR_FILE_PNG, VEXLOR_FILE_TIFF, 7}) {
        const std::string path = dir_.File("frame" + std::to_string(format));
        EXPECT_EQ(Vexlor_SaveImage(handle_, path.c_str(), format), 0);
        EXPECT_EQ(Vexlor_GetLastError(handle_), VEXLOR_ERR_NOT_READY) << format;
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    const std::wstring wide = std::filesystem::path(dir_.File("wide.bmp")).wstring();
    EXPECT_EQ(Vexlor_SaveImageW(handle_, wide.c_str(), VEXLOR_FILE_BMP), 0);
    EXPECT_EQ(Vexlor_GetLastError(handle_), VEXLOR_ERR_NOT_READY);
    EXPECT_EQ(Vexlor_GetLastError(handle_), 0);
}

TEST_F(SaveImageExport, WidePathsThatDoNotConvertRecordFileWrite) {
    // 1022 characters and the terminator fit in 1023 bytes; one more does not.
    const std::wstring fits(1022, L'a');
    EXPECT_EQ(Vexlor_SaveImageW(handle_, fits.c_str(), VEXLOR_FILE_BMP), 0);
    EXPECT_EQ(Vexlor_GetLastError(handle_), VEXLOR_ERR_NOT_READY);
    const std::wstring tooLong(1023, L'a');
    EXPECT_EQ(Vexlor_SaveImageW(handle_, tooLong.c_str(), VEXLOR_FILE_BMP), 0);
    EXPECT_EQ(Vexlor_GetLastError(handle_), VEXLOR_ERR_FILE_WRITE);
    EXPECT_EQ(Vexlor_SaveImageW(handle_, nullptr, VEXLOR_FILE_BMP), 0);
    EXPECT_EQ(Vexlor_GetLastError(handle_), VEXLOR_ERR_FILE_WRITE);
#ifdef _WIN32
    // A character outside the code page is refused rather than replaced by
    // '?' or a look-alike (the fullwidth solidus would best-fit to a slash).
    if (GetACP() == 1252) {
        const wchar_t outside[] = {L'a', static_cast<wchar_t>(0xFF0F), L'b', L'\0'};
        EXPECT_EQ(Vexlor_SaveImageW(handle_, outside, 0), 0);
        EXPECT_EQ(Vexlor_GetLastError(handle_), VEXLOR_ERR_FILE_WRITE);
        const wchar_t inside[] = {L'a', static_cast<wchar_t>(0xE9), L'\0'};
        EXPECT_EQ(Vexlor_SaveImageW(handle_, inside, 0), 0);
        EXPECT_EQ(Vexlor_GetLastError(handle_), VEXLOR_ERR_NOT_READY);
    }
#else
    // UTF-8 counts bytes: 511 two-byte characters are 1022 bytes, 512 too many; a lone
    // surrogate has no encoding.
    EXPECT_EQ(Vexlor_SaveImageW(handle_, std::wstring(511, L'\u00e9').c_str(), 0), 0);
    EXPECT_EQ(Vexlor_GetLastError(handle_), VEXLOR_ERR_NOT_READY);
    EXPECT_EQ(Vexlor_SaveImageW(handle_, std::wstring(512, L'\u00e9').c_str(), 0), 0);
    EXPECT_EQ(Vexlor_GetLastError(handle_), VEXLOR_ERR_FILE_WRITE);
    const wchar_t surrogate[] = {L'a', static_cast<wchar_t>(0xD800), L'\0'};
    EXPECT_EQ(Vexlor_SaveImageW(handle_, surrogate, 0), 0);
    EXPECT_EQ(Vexlor_GetLastError(handle_), VEXLOR_ERR_FILE_WRITE);
#endif
    EXPECT_EQ(Vexlor_GetLastError(handle_), 0);
}

TEST(SaveImageExportHandle, UnknownHandleFailsWithoutAFile) {
    test::TempDir dir;
    const std::string path = dir.File("x.bmp");
    EXPECT_EQ(Vexlor_SaveImage(0x5EED, path.c_str(), VEXLOR_FILE_BMP), 0);
    EXPECT_EQ(Vexlor_SaveImageW(0x5EED, L"x.bmp", VEXLOR_FILE_BMP), 0);
    EXPECT_FALSE(std::filesystem::exists(path));
}

} // namespace
} // namespace vexlor
