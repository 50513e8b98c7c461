// The brand record: the constants that make this build of the library one
// camera model's SDK. Every other source reads them from here.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "VexlorBrandSelected.h"

namespace vexlor {

struct BrandRecord {
    uint16_t productId;
    std::string_view modelWord;
    std::string_view libraryFile;
    std::string_view registryRoot;
    std::string_view deviceNameBase;
    int32_t sensorWidth;
    int32_t sensorHeight;
    std::array<int32_t, 2> colorModeBits;

    // True when Vexlor_SetColorMode accepts this output depth.
    constexpr bool AcceptsColorModeBits(int32_t bits) const {
        for (int32_t b : colorModeBits) {
            if (b == bits) {
                return true;
            }
        }
        return false;
    }
};

inline constexpr BrandRecord kBrand{VEXLOR_BRAND_PRODUCT_ID,       VEXLOR_BRAND_MODEL_WORD,
                                    VEXLOR_BRAND_LIBRARY_FILE,     VEXLOR_BRAND_REGISTRY_ROOT,
                                    VEXLOR_BRAND_DEVICE_NAME_BASE, VEXLOR_BRAND_SENSOR_WIDTH,
                                    VEXLOR_BRAND_SENSOR_HEIGHT,    VEXLOR_BRAND_COLOR_MODE_BITS};

// The library version that Vexlor_GetDllVersion reports (2.4.5.32).
inline constexpr int32_t kDllVersion = 0x02040520;

} // namespace vexlor
