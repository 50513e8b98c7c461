// The filter-value table through the exports on the virtual camera: ranges
// and their comparison, what a set stores or sends, and how a get answers.
#include <gtest/gtest.h>

#include "api/ExportsFixture.h"
#include "api/FilterTable.h"

namespace vexlor::test {
namespace {

// Sets and reads filter values by id on one virtual camera and checks them against the ranges
// written down in kSetCases. The cases run in order on the same handle, so what one case stores is
// the starting value of the next. FindFilterRow is asked which ids can be read back at all. The
// remaining tests cover what the table alone does not show: the flag of unreadable ids, gains
// packed into one integer, channel numbers, the spread of the global gain, and the exports that
// serve a single id.
struct SetCase {
    int32_t id;
    int32_t value;
    int32_t result;   // of Vexlor_SetFilterValue
    int32_t error;    // recorded by it (0: none)
    int32_t readBack; // Vexlor_GetFilterValue after an accepted value
};

// Boundaries of every stored range, negative values against the unsigned
// ones, and the ids that take nothing.
constexpr SetCase kSetCases[] = {
    {FILTER_BRIGHTNESS, 255, 1, 0, 255},
    {FILTER_BRIGHTNESS, -255, 1, 0, -255},
    {FILTER_BRIGHTNESS, 256, 0, 9, 0},
    {FILTER_BRIGHTNESS, -256, 0, 9, 0},
    {FILTER_CONTRAST, 127, 1, 0, 127},
    {FILTER_CONTRAST, -128, 0, 9, 0},
    {FILTER_HUE, -360, 1, 0, -360},
    {FILTER_HUE, 361, 0, 9, 0},
    {FILTER_SATURATION, -255, 1, 0, -255},
    {FILTER_SATURATION, 256, 0, 9, 0},
    {FILTER_SHARPNESS, 30, 1, 0, 30},
    {FILTER_SHARPNESS, 31, 0, 9, 0},
    {FILTER_SHARPNESS, -1, 0, 9, 0},
    {FILTER_BAYER_GAIN_RED, 400, 1, 0, 400},
    {FILTER_BAYER_GAIN_RED, -1, 0, 9, 0},
    {FILTER_BAYER_GAIN_GREEN, 401, 0, 9, 0},
    {FILTER_BAYER_GAIN_BLUE, 0, 1, 0, 0},
    {FILTER_BAYER_GAIN_AUTO, -7, 1, 0, 1},
    {FILTER_BAYER_GAIN_AUTO, 0, 1, 0, 0},
    {FILTER_GAMMA, 200, 1, 0, 200},
    {FILTER_GAMMA, -1, 0, 9, 0},
    {FILTER_BAYER_MODE, 3, 1, 0, 3},
    {FILTER_BAYER_MODE, 4, 0, 9, 0},
    {FILTER_GRAY_MODE, 2, 1, 0, 2},
    {FILTER_GRAY_MODE, -1, 0, 9, 0},
    {FILTER_GRAY_GAIN_R, 255, 1, 0, 255},
    {FILTER_GRAY_GAIN_R, -1, 0, 9, 0},
    {FILTER_GRAY_GAIN_G1, 256, 0, 9, 0},
    {FILTER_GRAY_GAIN_B, 0, 1, 0, 0},
    {FILTER_GRAY_OFFSET_R, -255, 1, 0, -255},
    {FILTER_GRAY_OFFSET_G2, 256, 0, 9, 0},
    {FILTER_GRAY_OFFSET_B, 255, 1, 0, 255},
    {FILTER_GRAY_AUTO, -1, 0, 9, 0},
    {FILTER_GRAY_AUTO, 2, 0, 9, 0},
    {FILTER_DOT_FILTER, 1, 1, 0, 1},
    {FILTER_DOT_FILTER, -1, 0, 9, 0},
    {FILTER_MASK_FILTER, 1, 1, 0, 1},
    {FILTER_MASK_FILTER, 2, 0, 9, 0},
    {FILTER_CHANNEL_GAIN1, 0, 0, 9, 0},
    {FILTER_CHANNEL_OFFSET4, 0, 0, 9, 0},
    {FILTER_TEMPERATURE, 20, 0, 9, 0},
    {0, 0, 0, 9, 0},
    {37, 0, 0, 9, 0},
    {99, 0, 0, 9, 0},
    {107, 0, 0, 9, 0},
    {FILTER_GLOBAL_GAIN, 255, 1, 0, 255},
    {FILTER_GLOBAL_GAIN, 256, 0, 9, 0},
    {FILTER_GLOBAL_GAIN, -1, 0, 9, 0},
    {FILTER_EXPOSURE_TIME, 1, 1, 0, 1},
    {FILTER_EXPOSURE_TIME, 10000, 1, 0, 10000},
    {FILTER_EXPOSURE_TIME, 0, 0, 9, 0},
    {FILTER_EXPOSURE_TIME, 10001, 0, 9, 0},
    {FILTER_COLOR_GAIN_RED, 1, 0, 9, 0},
    {FILTER_GAIN_MODE, 1, 0, 0, 0},
    {FILTER_PELTIER, 1, 0, 11, 0},
    {FILTER_SHORT_EXPOSURE, 1, 0, 11, 0},
    {FILTER_BLACK_LEVEL, 1, 0, 11, 0},
};

class FilterTable : public ExportsOnCamera {
protected:
    // With a single camera the set-up selects device 0, so exposure and gain have a sensor to be
    // checked against.
    void SetUp() override { Open(); }
};

TEST_F(FilterTable, SetsCheckTheirRangesAndGetsReadBack) {
    for (const SetCase& c : kSetCases) {
        SCOPED_TRACE(testing::Message() << "id " << c.id << " value " << c.value);
        const int32_t before = Vexlor_GetFilterValue(handle_, c.id, nullptr);
        // For an id that cannot be read, the get above records an error itself; without this the
        // check after the set could find that one.
        ClearErrors();
        EXPECT_EQ(Vexlor_SetFilterValue(handle_, c.id, c.value), c.result);
        EXPECT_EQ(LastError(), c.error);
        const FilterRow* row = FindFilterRow(c.id);
        // An id outside the table has no row, and the other two kinds never read back with the
        // flag at 1, so there is nothing more to compare.
        if (row == nullptr || row->get == FilterGet::kNotReadable ||
            row->get == FilterGet::kTemperature) {
            continue;
        }
        ClearErrors();
        // Neither 0 nor 1, so the flag must have been written by the get.
        int32_t ok = -5;
        const int32_t now = Vexlor_GetFilterValue(handle_, c.id, &ok);
        EXPECT_EQ(ok, 1);
        // For example, brightness takes 255 and then -255; the refused 256 and -256 that follow
        // must both still read -255.
        if (c.result == 1) {
            EXPECT_EQ(now, c.readBack);
        } else if (c.error == 9) {
            EXPECT_EQ(now, before) << "a refused value leaves the setting";
        }
    }
}

// Ids 28-36, 101 and ids outside the table are not readable: the flag goes
// to 0 and the error says which.
TEST_F(FilterTable, UnreadableIdsClearTheFlag) {
    struct Case {
        int32_t id;
        int32_t result;
        int32_t error;
    };
    // The temperature differs from the rest: it is a known id this camera cannot serve, so it
    // gives -1 with error 11 instead of 0 with error 9.
    for (const Case c : {Case{FILTER_GRAY_AUTO, 0, 9}, Case{FILTER_CHANNEL_GAIN1, 0, 9},
                         Case{FILTER_CHANNEL_OFFSET4, 0, 9}, Case{FILTER_TEMPERATURE, -1, 11},
                         Case{0, 0, 9}, Case{107, 0, 9}, Case{-3, 0, 9}}) {
        SCOPED_TRACE(c.id);
        int32_t ok = 1;
        EXPECT_EQ(Vexlor_GetFilterValue(handle_, c.id, &ok), c.result);
        EXPECT_EQ(ok, 0);
        EXPECT_EQ(LastError(), c.error);
    }
    // Without a cooler the Peltier state reads -1 with the flag still 1.
    int32_t ok = 0;
    // The flag alone does not tell a caller that there is no cooler; the -1 or the recorded error
    // does.
    EXPECT_EQ(Vexlor_GetPeltier(handle_, &ok), -1);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(LastError(), VEXLOR_ERR_UNSUPPORTED);
}

TEST_F(FilterTable, PackedBayerGainsSplitAndJoin) {
    EXPECT_EQ(Vexlor_SetBayerGainRGB(handle_, 0x7F3010), 1);
    // Red is the lowest byte, green the middle one and blue the highest, so 0x7F3010 splits into
    // 0x10, 0x30 and 0x7F.
    EXPECT_EQ(Vexlor_GetBayerGainRed(handle_, nullptr), 0x10);
    EXPECT_EQ(Vexlor_GetBayerGainGreen(handle_, nullptr), 0x30);
    EXPECT_EQ(Vexlor_GetBayerGainBlue(handle_, nullptr), 0x7F);
    EXPECT_EQ(Vexlor_GetBayerGainRGB(handle_, nullptr), 0x7F3010);
    // Bits above 23 are dropped; a gain of 256 or more packs its low byte.
    EXPECT_EQ(Vexlor_SetBayerGainRGB(handle_, static_cast<int32_t>(0xFF010203u)), 1);
    EXPECT_EQ(Vexlor_GetBayerGainRGB(handle_, nullptr), 0x010203);
    EXPECT_EQ(Vexlor_SetBayerGainGreen(handle_, 300), 1);
    // 300 is 0x12C, of which only 0x2C fits the green byte; the carry is cut off, so blue stays
    // 0x01 and red 0x03. The packed form is therefore not a faithful copy of gains above 255.
    EXPECT_EQ(Vexlor_GetBayerGainRGB(handle_, nullptr), 0x012C03);
    EXPECT_EQ(LastError(), 0);
}

TEST_F(FilterTable, ChannelsOutsideOneToFourAreIgnored) {
    // Channel numbers are checked before the table is used: 5 returns 0 silently, while the valid
    // channel 1 reaches its table row and is refused there with an error.
    EXPECT_EQ(Vexlor_SetChannelGain(handle_, 5, 10), 0);
    EXPECT_EQ(Vexlor_GetChannelOffset(handle_, 0, nullptr), 0);
    EXPECT_EQ(LastError(), 0) << "nothing recorded for channel 5 or 0";
    EXPECT_EQ(Vexlor_SetChannelGain(handle_, 1, 10), 0);
    EXPECT_EQ(LastError(), VEXLOR_ERR_PARAMETER);
    // Channel 4 is valid but its offset cannot be read, so this time the flag is cleared and an
    // error is recorded.
    int32_t ok = 1;
    EXPECT_EQ(Vexlor_GetChannelOffset(handle_, 4, &ok), 0);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(LastError(), VEXLOR_ERR_PARAMETER);
}

// The global gain goes into all four colour-gain fields, but only SetGain is
// sent: the colour-gain getters report what the camera holds.
TEST_F(FilterTable, GlobalGainFillsTheColourGainFieldsOnly) {
    EXPECT_EQ(Vexlor_SetGlobalGain(handle_, 100), 1);
    EXPECT_EQ(Vexlor_GetGlobalGain(handle_, nullptr), 100);
    const CameraSettings& camera = Object()->GetCameraSettings();
    EXPECT_EQ(camera.globalGain, 100);
    EXPECT_EQ(camera.colorGainR, 100);
    EXPECT_EQ(camera.colorGainG1, 100);
    EXPECT_EQ(camera.colorGainG2, 100);
    EXPECT_EQ(camera.colorGainB, 100);
    // The getter matches the engine and not the colorGainR field just checked, which holds 100;
    // the next line makes sure that the two really differ.
    EXPECT_EQ(Vexlor_GetColorGainRed(handle_, nullptr), Object()->Engine()->GetColorGainR());
    EXPECT_NE(Vexlor_GetColorGainRed(handle_, nullptr), 100);
}

// The dedicated exports are the by-id calls.
TEST_F(FilterTable, DedicatedExportsUseTheirIds) {
    // The setters and getters of single settings share these two signatures, which lets plain
    // function pointers cover them in one table.
    struct Pair {
        int32_t (*set)(int32_t, int32_t);
        int32_t (*get)(int32_t, int32_t*);
        int32_t id;
    };
    const Pair pairs[] = {
        {Vexlor_SetBrightness, Vexlor_GetBrightness, FILTER_BRIGHTNESS},
        {Vexlor_SetContrast, Vexlor_GetContrast, FILTER_CONTRAST},
        {Vexlor_SetHue, Vexlor_GetHue, FILTER_HUE},
        {Vexlor_SetSaturation, Vexlor_GetSaturation, FILTER_SATURATION},
        {Vexlor_SetSharpness, Vexlor_GetSharpness, FILTER_SHARPNESS},
        {Vexlor_SetBayerGainRed, Vexlor_GetBayerGainRed, FILTER_BAYER_GAIN_RED},
        {Vexlor_SetBayerGainGreen, Vexlor_GetBayerGainGreen, FILTER_BAYER_GAIN_GREEN},
        {Vexlor_SetBayerGainBlue, Vexlor_GetBayerGainBlue, FILTER_BAYER_GAIN_BLUE},
        {Vexlor_SetBayerGainAuto, Vexlor_GetBayerGainAuto, FILTER_BAYER_GAIN_AUTO},
        {Vexlor_SetGamma, Vexlor_GetGamma, FILTER_GAMMA},
        {Vexlor_SetBayerMode, Vexlor_GetBayerMode, FILTER_BAYER_MODE},
        {Vexlor_SetGlobalGain, Vexlor_GetGlobalGain, FILTER_GLOBAL_GAIN},
        {Vexlor_SetExposureTime, Vexlor_GetExposureTime, FILTER_EXPOSURE_TIME},
        {Vexlor_SetGrayMode, Vexlor_GetGrayMode, FILTER_GRAY_MODE},
        {Vexlor_SetGrayGainR, Vexlor_GetGrayGainR, FILTER_GRAY_GAIN_R},
        {Vexlor_SetGrayGainG1, Vexlor_GetGrayGainG1, FILTER_GRAY_GAIN_G1},
        {Vexlor_SetGrayGainG2, Vexlor_GetGrayGainG2, FILTER_GRAY_GAIN_G2},
        {Vexlor_SetGrayGainB, Vexlor_GetGrayGainB, FILTER_GRAY_GAIN_B},
        {Vexlor_SetGrayOffsetR, Vexlor_GetGrayOffsetR, FILTER_GRAY_OFFSET_R},
        {Vexlor_SetGrayOffsetG1, Vexlor_GetGrayOffsetG1, FILTER_GRAY_OFFSET_G1},
        {Vexlor_SetGrayOffsetG2, Vexlor_GetGrayOffsetG2, FILTER_GRAY_OFFSET_G2},
        {Vexlor_SetGrayOffsetB, Vexlor_GetGrayOffsetB, FILTER_GRAY_OFFSET_B},
        {Vexlor_SetDotFilter, Vexlor_GetDotFilter, FILTER_DOT_FILTER},
        {Vexlor_SetMaskFilter, Vexlor_GetMaskFilter, FILTER_MASK_FILTER},
    };
    for (const Pair& p : pairs) {
        SCOPED_TRACE(p.id);
        // A value each range accepts and that differs from the defaults.
        ASSERT_EQ(p.set(handle_, 1), 1);
        // Set through the dedicated export and read by id; the two lines below go the other way
        // round, so a pair wired to the wrong id fails in one direction or the other.
        EXPECT_EQ(Vexlor_GetFilterValue(handle_, p.id, nullptr), 1);
        // Sends 2 to ids below FILTER_DOT_FILTER and 0 from there on. 2 does not suit every id,
        // since the mask filter refuses it, and neither does 0, which the exposure time refuses.
        ASSERT_EQ(Vexlor_SetFilterValue(handle_, p.id, 2 - (p.id >= FILTER_DOT_FILTER ? 2 : 0)), 1);
        // Compares the two getters and not the number sent, because the automatic Bayer gain
        // stores any non-zero value as 1.
        EXPECT_EQ(p.get(handle_, nullptr), Vexlor_GetFilterValue(handle_, p.id, nullptr));
    }
    EXPECT_EQ(LastError(), 0);
}

} // namespace
} // namespace vexlor::test
