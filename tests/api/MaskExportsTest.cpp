// The mask exports through the handle frame, and the wide-path conversion of
// their W forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "api/CVexlor.h"

#include "support/HandleFixture.h"
#include "vexlor/VexlorSdk.h"

namespace vexlor {
namespace {

TEST(MaskExports, UnknownHandleFailsWithoutRecording) {
    EXPECT_EQ(Vexlor_UpdateMaskData(0, 0), 0);
    EXPECT_EQ(Vexlor_SaveMaskFile(0, "x.msk"), 0);
    EXPECT_EQ(Vexlor_SaveMaskFileW(0, L"x.msk"), 0);
    EXPECT_EQ(Vexlor_LoadMaskFile(0, "x.msk"), 0);
    EXPECT_EQ(Vexlor_LoadMaskFileW(0, L"x.msk"), 0);
}

using MaskExportsOnHandle = test::HandleFixture;

// With the engine but no camera: the mask file is written and read back, a
// missing file records error 14, and the reference update succeeds without
// copying while there is no full frame, whatever the kind.
TEST_F(MaskExportsOnHandle, FilesRoundTripAndKindsAreChecked) {
    const std::string path = dir_.File("m.msk");
    const std::wstring widePath(path.begin(), path.end());
    EXPECT_EQ(Vexlor_SaveMaskFileW(handle_, widePath.c_str()), 1);
    EXPECT_EQ(Vexlor_GetLastError(handle_), 0);
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::fseek(f, 0, SEEK_END);
    EXPECT_EQ(std::ftell(f), 1966120L);
    std::fclose(f);
    EXPECT_EQ(Vexlor_LoadMaskFile(handle_, path.c_str()), 1);
    EXPECT_EQ(Vexlor_GetLastError(handle_), 0);
    EXPECT_EQ(Vexlor_LoadMaskFile(handle_, dir_.File("missing.msk").c_str()), 0);
    EXPECT_EQ(Vexlor_GetLastError(handle_), VEXLOR_ERR_FILE_READ);
    EXPECT_EQ(Vexlor_UpdateMaskData(handle_, 0), 1);
    EXPECT_EQ(Vexlor_UpdateMaskData(handle_, 7), 1);
    EXPECT_EQ(Vexlor_GetLastError(handle_), 0);
}

// A wide path that does not convert into 1023 bytes records error 12 before
// anything else is looked at.
TEST_F(MaskExportsOnHandle, UnconvertibleWidePathRecordsFileWrite) {
    const std::wstring tooLong(1023, L'a');
    EXPECT_EQ(Vexlor_SaveMaskFileW(handle_, tooLong.c_str()), 0);
    EXPECT_EQ(Vexlor_GetLastError(handle_), VEXLOR_ERR_FILE_WRITE);
    EXPECT_EQ(Vexlor_LoadMaskFileW(handle_, nullptr), 0);
    EXPECT_EQ(Vexlor_GetLastError(handle_), VEXLOR_ERR_FILE_WRITE);
    // One byte shorter fits and reaches the operation (no such file).
    const std::wstring longest(1022, L'a');
    EXPECT_EQ(Vexlor_LoadMaskFileW(handle_, longest.c_str()), 0);
    EXPECT_EQ(Vexlor_GetLastError(handle_), VEXLOR_ERR_FILE_READ);
}

// The object's ten mask images: full frames, pitch rows, the bright
// references at full scale and everything else zero; the defect step leaves a
// frame alone while both filters are off.
TEST(MaskImagesOfTheObject, StartAtFullFrameWithTheirFills) {
    CVexlor object;
    object.Setup(nullptr);
    ASSERT_TRUE(object.CreateMaskImages());
    struct Expect {
        int index;
        int32_t pitch;
        uint8_t fill;
    };
    const int32_t narrow = kMaskWidth;
    const int32_t wide = 2 * kMaskWidth;
    const Expect expects[] = {{kDarkFrame8, narrow, 0}, {kBrightFrame8, narrow, 0xFF},
                              {kDarkFrame16, wide, 0},  {kBrightFrame16, wide, 0xFF},
                              {kHotMap8, narrow, 0},    {kDeadMap8, narrow, 0},
                              {kHotMap16, wide, 0},     {kDeadMap16, wide, 0},
                              {kMarkMap8, narrow, 0},   {kMarkMap16, wide, 0}};
    for (const Expect& e : expects) {
        const ImageBuffer& image = *object.Image(e.index);
        EXPECT_EQ(image.Width(), kMaskWidth) << e.index;
        EXPECT_EQ(image.Height(), kMaskHeight) << e.index;
        EXPECT_EQ(image.Pitch(), e.pitch) << e.index;
        EXPECT_TRUE(std::all_of(image.Pixels(), image.Pixels() + image.ByteSize(), [&](uint8_t b) {
            return b == e.fill;
        })) << e.index;
        EXPECT_EQ(object.MaskSet()[static_cast<size_t>(e.index - kFirstMaskImage)], &image);
    }
    ImageBuffer raw;
    ASSERT_EQ(raw.Create(kMaskWidth, kMaskHeight, 8), 1);
    raw.Pixels()[1000] = 255;
    object.ApplyDefectFilters(raw);
    EXPECT_EQ(raw.Pixels()[1000], 255);
}

} // namespace
} // namespace vexlor
