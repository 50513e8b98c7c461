/*
 * Turns a property name or number from the command line into the library call that reads or writes
 * it. A table row either carries an id, and then goes through the common filter-value calls, or
 * has id 0 and brings its own getter and setter. FindProperty hands out a copy of a row, and
 * ReadProperty and WriteProperty choose the route by looking at its function pointers. They do not
 * look at the readable and writable flags, so a caller has to test those first.
 */
#include "Properties.h"

#include <algorithm>

#include "Tool.h"
#include "vexlor/VexlorSdk.h"

namespace vexlor::tool {

namespace {

// Getters without an out-flag succeed whenever the handle has a camera.
template <int32_t (*Getter)(int32_t)>
int32_t Unflagged(int32_t handle, int32_t* ok) {
    *ok = 1;
    // The export is a template argument, so each instantiation is a plain function with the
    // signature that Property::get asks for.
    return Getter(handle);
}

// This getter has no flag either, but a depth of zero or less can be told apart as a failure. The
// number is returned even then, so the caller has to look at ok before using it.
int32_t GetColorModeChecked(int32_t handle, int32_t* ok) {
    const int32_t bits = Vexlor_GetColorMode(handle);
    *ok = bits > 0 ? 1 : 0;
    return bits;
}

// These make the flag columns of the table readable: !R marks a value that can only be set, !W one
// that can only be read.
constexpr bool R = true;
constexpr bool W = true;

} // namespace

const std::vector<Property>& Properties() {
    // Built on the first call and kept, so the returned reference stays valid. The row order is
    // the order in which get and its help list the values. A new row with id 0 needs a getter,
    // since ReadProperty would otherwise ask for filter value 0.
    static const std::vector<Property> table = {
        {"brightness", FILTER_BRIGHTNESS, "-255 to 255", R, W, nullptr, nullptr},
        {"contrast", FILTER_CONTRAST, "-127 to 127", R, W, nullptr, nullptr},
        {"hue", FILTER_HUE, "-360 to 360", R, W, nullptr, nullptr},
        {"saturation", FILTER_SATURATION, "-255 to 255", R, W, nullptr, nullptr},
        {"sharpness", FILTER_SHARPNESS, "0 to 30", R, W, nullptr, nullptr},
        {"bayer-gain-rgb", FILTER_BAYER_GAIN_RGB, "red | green << 8 | blue << 16", R, W, nullptr,
         nullptr},
        {"bayer-gain-red", FILTER_BAYER_GAIN_RED, "0 to 400", R, W, nullptr, nullptr},
        {"bayer-gain-green", FILTER_BAYER_GAIN_GREEN, "0 to 400", R, W, nullptr, nullptr},
        {"bayer-gain-blue", FILTER_BAYER_GAIN_BLUE, "0 to 400", R, W, nullptr, nullptr},
        {"bayer-gain-auto", FILTER_BAYER_GAIN_AUTO, "automatic white balance, 0 or 1", R, W,
         nullptr, nullptr},
        {"gamma", FILTER_GAMMA, "0 to 200", R, W, nullptr, nullptr},
        {"bayer-mode", FILTER_BAYER_MODE, "0 to 3", R, W, nullptr, nullptr},
        {"gain", FILTER_GLOBAL_GAIN, "global gain, also sets the four colour gains", R, W, nullptr,
         nullptr},
        {"color-gain-red", FILTER_COLOR_GAIN_RED, "colour gain", R, W, nullptr, nullptr},
        {"color-gain-green1", FILTER_COLOR_GAIN_GREEN1, "colour gain", R, W, nullptr, nullptr},
        {"color-gain-green2", FILTER_COLOR_GAIN_GREEN2, "colour gain", R, W, nullptr, nullptr},
        {"color-gain-blue", FILTER_COLOR_GAIN_BLUE, "colour gain", R, W, nullptr, nullptr},
        {"exposure", FILTER_EXPOSURE_TIME, "exposure in units of 100 us", R, W, nullptr, nullptr},
        {"gray-mode", FILTER_GRAY_MODE, "0 to 2", R, W, nullptr, nullptr},
        {"gray-gain-r", FILTER_GRAY_GAIN_R, "0 to 255", R, W, nullptr, nullptr},
        {"gray-gain-g1", FILTER_GRAY_GAIN_G1, "0 to 255", R, W, nullptr, nullptr},
        {"gray-gain-g2", FILTER_GRAY_GAIN_G2, "0 to 255", R, W, nullptr, nullptr},
        {"gray-gain-b", FILTER_GRAY_GAIN_B, "0 to 255", R, W, nullptr, nullptr},
        {"gray-offset-r", FILTER_GRAY_OFFSET_R, "-255 to 255", R, W, nullptr, nullptr},
        {"gray-offset-g1", FILTER_GRAY_OFFSET_G1, "-255 to 255", R, W, nullptr, nullptr},
        {"gray-offset-g2", FILTER_GRAY_OFFSET_G2, "-255 to 255", R, W, nullptr, nullptr},
        {"gray-offset-b", FILTER_GRAY_OFFSET_B, "-255 to 255", R, W, nullptr, nullptr},
        {"gray-auto", FILTER_GRAY_AUTO, "1: measure the gray gains on the next frame", !R, W,
         nullptr, nullptr},
        {"peltier", FILTER_PELTIER, "cooler on (1) or off (0)", R, W, nullptr, nullptr},
        {"temperature", FILTER_TEMPERATURE, "sensor temperature", R, !W, nullptr, nullptr},
        {"dot-filter", FILTER_DOT_FILTER, "0 or 1", R, W, nullptr, nullptr},
        {"mask-filter", FILTER_MASK_FILTER, "defect-mask repair, 0 or 1", R, W, nullptr, nullptr},
        {"gain-mode", FILTER_GAIN_MODE, "sensor gain mode", R, W, nullptr, nullptr},
        {"short-exposure", FILTER_SHORT_EXPOSURE, "short-exposure mode, 0 or 1", R, W, nullptr,
         nullptr},
        {"black-level", FILTER_BLACK_LEVEL, "sensor black level", R, W, nullptr, nullptr},
        {"exposure-us", 0, "exposure in microseconds", R, W, &Vexlor_GetRealExposureTime,
         &Vexlor_SetRealExposureTime},
        {"mirror-h", 0, "horizontal mirror, 0 or 1", R, W, &Unflagged<Vexlor_GetMirrorH>,
         &Vexlor_SetMirrorH},
        {"mirror-v", 0, "vertical mirror, 0 or 1", R, W, &Unflagged<Vexlor_GetMirrorV>,
         &Vexlor_SetMirrorV},
        {"auto-iris", 0, "automatic exposure: 0 off, 1 or 2", R, W, &Vexlor_GetAutoIris,
         &Vexlor_SetAutoIris},
        {"color-mode", 0, "bits per pixel of the output, 8 or 16", R, W, &GetColorModeChecked,
         &Vexlor_SetColorMode},
        {"wait-time", 0, "preview loop wait in milliseconds", R, W, &Unflagged<Vexlor_GetWaitTime>,
         &Vexlor_SetWaitTime},
    };
    return table;
}

std::optional<Property> FindProperty(const std::string& nameOrId) {
    std::string name = nameOrId;
    // Brings the spelling to that of the table: Bayer_Gain_Red becomes bayer-gain-red.
    std::replace(name.begin(), name.end(), '_', '-');
    // The cast matters where char is signed: std::tolower is undefined for negative values other
    // than EOF.
    std::transform(name.begin(), name.end(), name.begin(), [](char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    });
    // Empty for ordinary names, so the id comparison below applies to numbers alone. Hex works
    // too: 0x0B is 11.
    const std::optional<int32_t> id = ParseInt(name);
    for (const Property& p : Properties()) {
        // The test for id 0 keeps the input "0" from matching the rows that have no id.
        if (name == p.name || (id && p.id != 0 && *id == p.id)) {
            return p;
        }
    }
    // Zero and negative numbers name nothing. That includes 0x80000000 and above, which ParseInt
    // returns as negative values. The property made here has an empty name and is open both ways,
    // since nothing is known about it.
    if (id && *id > 0) {
        return Property{"", *id, "property id", R, W, nullptr, nullptr};
    }
    return std::nullopt;
}

// The flag starts at 0, so a getter that leaves it alone counts as failed. *value is overwritten
// on failure as well.
bool ReadProperty(int32_t handle, const Property& property, int32_t* value) {
    int32_t ok = 0;
    *value = property.get != nullptr ? property.get(handle, &ok)
                                     : Vexlor_GetFilterValue(handle, property.id, &ok);
    return ok != 0;
}

bool WriteProperty(int32_t handle, const Property& property, int32_t value) {
    // Without an id or a setter there is no route. This returns before any library call, so no
    // error code is recorded for it.
    if (property.id == 0 && property.set == nullptr) {
        return false;
    }
    // A setter of its own takes precedence over the id; both routes report failure as 0.
    return (property.set != nullptr ? property.set(handle, value)
                                    : Vexlor_SetFilterValue(handle, property.id, value)) != 0;
}

} // namespace vexlor::tool
