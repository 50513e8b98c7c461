// Exports of the filter-value table: the two by-id calls and the dedicated
// getters and setters, which are the same calls with a fixed id.
#include "api/CallFrame.h"

using vexlor::CallFrame;
using vexlor::CVexlor;

namespace {

// The shared way in for the getters of this group. An unknown handle gives 0 and leaves ok
// unwritten, so the result alone does not tell it from a stored 0.
int32_t GetById(int32_t handle, int32_t id, int32_t* ok) {
    return CallFrame(handle, 0, [=](CVexlor& object) { return object.GetFilterValue(id, ok); });
}

// The value is passed on as it came; no range is checked on this side of SetFilterValue.
int32_t SetById(int32_t handle, int32_t id, int32_t value) {
    return CallFrame(handle, 0, [=](CVexlor& object) { return object.SetFilterValue(id, value); });
}

// Channels 1-4 are ids first + 0 .. first + 3; another channel returns 0
// without looking at the handle's table.
constexpr bool ValidChannel(int32_t channel) {
    // The lower bound matters as much as the upper: channel 0 would become first - 1, and channel
    // 5 first + 4, both ids outside the group of four.
    return channel >= 1 && channel <= 4;
}

} // namespace

extern "C" {

// The id is not checked here, so an id without a row reaches GetFilterValue like any other.
VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetFilterValue(int32_t handle, int32_t id, int32_t* ok) {
    return GetById(handle, id, ok);
}

VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetFilterValue(int32_t handle, int32_t id, int32_t value) {
    return SetById(handle, id, value);
}

// One getter and one setter of a fixed id.
#define VEXLOR_FILTER_EXPORTS(Name, id)                                                            \
    VEXLOR_API int32_t VEXLOR_CALL Vexlor_Get##Name(int32_t handle, int32_t* ok) {                 \
        return GetById(handle, id, ok);                                                            \
    }                                                                                              \
    VEXLOR_API int32_t VEXLOR_CALL Vexlor_Set##Name(int32_t handle, int32_t value) {               \
        return SetById(handle, id, value);                                                         \
    }

// Each line below defines two exports. This one yields Vexlor_GetBrightness and
// Vexlor_SetBrightness, both bound to FILTER_BRIGHTNESS. The name is pasted into the exported
// symbol, so changing it breaks programs that link to or look up the old one, while the id can
// change without touching the symbol.
VEXLOR_FILTER_EXPORTS(Brightness, FILTER_BRIGHTNESS)
VEXLOR_FILTER_EXPORTS(Contrast, FILTER_CONTRAST)
VEXLOR_FILTER_EXPORTS(Hue, FILTER_HUE)
VEXLOR_FILTER_EXPORTS(Saturation, FILTER_SATURATION)
VEXLOR_FILTER_EXPORTS(Sharpness, FILTER_SHARPNESS)
VEXLOR_FILTER_EXPORTS(BayerGainRGB, FILTER_BAYER_GAIN_RGB)
VEXLOR_FILTER_EXPORTS(BayerGainRed, FILTER_BAYER_GAIN_RED)
VEXLOR_FILTER_EXPORTS(BayerGainGreen, FILTER_BAYER_GAIN_GREEN)
VEXLOR_FILTER_EXPORTS(BayerGainBlue, FILTER_BAYER_GAIN_BLUE)
VEXLOR_FILTER_EXPORTS(BayerGainAuto, FILTER_BAYER_GAIN_AUTO)
VEXLOR_FILTER_EXPORTS(Gamma, FILTER_GAMMA)
VEXLOR_FILTER_EXPORTS(BayerMode, FILTER_BAYER_MODE)
VEXLOR_FILTER_EXPORTS(GlobalGain, FILTER_GLOBAL_GAIN)
VEXLOR_FILTER_EXPORTS(ColorGainRed, FILTER_COLOR_GAIN_RED)
VEXLOR_FILTER_EXPORTS(ColorGainGreen1, FILTER_COLOR_GAIN_GREEN1)
VEXLOR_FILTER_EXPORTS(ColorGainGreen2, FILTER_COLOR_GAIN_GREEN2)
VEXLOR_FILTER_EXPORTS(ColorGainBlue, FILTER_COLOR_GAIN_BLUE)
VEXLOR_FILTER_EXPORTS(GrayMode, FILTER_GRAY_MODE)
VEXLOR_FILTER_EXPORTS(GrayGainR, FILTER_GRAY_GAIN_R)
VEXLOR_FILTER_EXPORTS(GrayGainG1, FILTER_GRAY_GAIN_G1)
VEXLOR_FILTER_EXPORTS(GrayGainG2, FILTER_GRAY_GAIN_G2)
VEXLOR_FILTER_EXPORTS(GrayGainB, FILTER_GRAY_GAIN_B)
VEXLOR_FILTER_EXPORTS(GrayOffsetR, FILTER_GRAY_OFFSET_R)
VEXLOR_FILTER_EXPORTS(GrayOffsetG1, FILTER_GRAY_OFFSET_G1)
VEXLOR_FILTER_EXPORTS(GrayOffsetG2, FILTER_GRAY_OFFSET_G2)
VEXLOR_FILTER_EXPORTS(GrayOffsetB, FILTER_GRAY_OFFSET_B)
VEXLOR_FILTER_EXPORTS(Peltier, FILTER_PELTIER)
VEXLOR_FILTER_EXPORTS(DotFilter, FILTER_DOT_FILTER)
VEXLOR_FILTER_EXPORTS(MaskFilter, FILTER_MASK_FILTER)
#undef VEXLOR_FILTER_EXPORTS

VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetTemperature(int32_t handle, int32_t* ok) {
    // Written out by hand because the macro would also define a setter, and this group has only
    // the getter.
    return GetById(handle, FILTER_TEMPERATURE, ok);
}

VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetChannelGain(int32_t handle, int32_t channel, int32_t* ok) {
    // Channel 3 reads id FILTER_CHANNEL_GAIN1 + 2. This relies on the four gain ids being
    // consecutive and in channel order. A refused channel returns 0 with ok unwritten and no error
    // recorded, since the frame is never entered.
    return ValidChannel(channel) ? GetById(handle, FILTER_CHANNEL_GAIN1 + channel - 1, ok) : 0;
}

VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetChannelGain(int32_t handle, int32_t channel,
                                                     int32_t value) {
    // The same mapping as in the getter, so a value set for channel 2 goes to the id that the
    // getter reads for channel 2. Keep the two expressions in step.
    return ValidChannel(channel) ? SetById(handle, FILTER_CHANNEL_GAIN1 + channel - 1, value) : 0;
}

VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetChannelOffset(int32_t handle, int32_t channel,
                                                       int32_t* ok) {
    // The offsets follow the gains with their own first id: channel 1 is FILTER_CHANNEL_OFFSET1
    // itself and channel 4 is that id + 3.
    return ValidChannel(channel) ? GetById(handle, FILTER_CHANNEL_OFFSET1 + channel - 1, ok) : 0;
}

VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetChannelOffset(int32_t handle, int32_t channel,
                                                       int32_t value) {
    // A refused channel and an unknown handle both return 0, and neither leaves an error to read.
    return ValidChannel(channel) ? SetById(handle, FILTER_CHANNEL_OFFSET1 + channel - 1, value) : 0;
}

} // extern "C"
