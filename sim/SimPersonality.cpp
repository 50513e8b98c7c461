#include "sim/SimPersonality.h"

#include <array>

namespace vexlor::sim {

namespace {

// FPGA power-up values shared by the FPGA-register cameras: version 0x0120,
// ready, gain 64, raw exposure 62499 (10 ms), one byte per pixel, internal
// correction off, free run.
#define VEXLOR_SIM_FPGA_COMMON                                                                     \
    {0x10, 0x20}, {0x11, 0x01}, {0x16, 0x01}, {0x92, 64}, {0xE2, 0x23}, {0xE3, 0xF4},              \
        {0xE4, 0x00}, {0x3C, 1}, {0x90, 8}, {                                                      \
        0x24, 0                                                                                    \
    }

constexpr std::array<RegisterValue, 14> kP3150Fpga{
    {VEXLOR_SIM_FPGA_COMMON, {0x40, 0x00}, {0x41, 0x02}, {0x44, 0x80}, {0x45, 0x02}}};
constexpr std::array<RegisterValue, 14> kP3170Fpga{
    {VEXLOR_SIM_FPGA_COMMON, {0x40, 0x00}, {0x41, 0x01}, {0x44, 0x40}, {0x45, 0x01}}};
// 5472 x 3648.
constexpr std::array<RegisterValue, 14> kBenchFpga{
    {VEXLOR_SIM_FPGA_COMMON, {0x40, 0x40}, {0x41, 0x0E}, {0x44, 0x60}, {0x45, 0x15}}};
#undef VEXLOR_SIM_FPGA_COMMON

// The sensor chip behind the FPGA of the 0x3150 family: its chip id only.
constexpr std::array<RegisterValue, 1> kFpgaSensorChip{{{0x0000, 0x3150}}};

// The 0x3042 sensor (Aptina register file, 16-bit addresses and data): chip
// id, read mode, line length, output size 3840 x 2752, coarse integration
// 1300 lines, global gain 64.
constexpr std::array<RegisterValue, 7> kP3042Sensor{{{0x0000, 0x2C01},
                                                     {0x3040, 0x0041},
                                                     {0x0342, 4436},
                                                     {0x034C, 3840},
                                                     {0x034E, 2752},
                                                     {0x0202, 1300},
                                                     {0x305E, 64}}};

// A camera whose sensor the FPGA runs: settings in the FPGA bank, exposure
// in clocks of 6.25 MHz (reference 10 ms, raw 62499), gain 64 = unity, the
// header protocol on 0x81.
constexpr Personality FpgaCamera(uint16_t productId, const char* model, int32_t width,
                                 int32_t height, std::span<const RegisterValue> fpga) {
    return {.productId = productId,
            .model = model,
            .maxWidth = width,
            .maxHeight = height,
            .fpgaBank = true,
            .streamEndpoint = 0x81,
            .geometry = GeometrySource::kFpgaNarrow,
            .bayer = BayerPhase::kMono,
            .sensorAddress = 0x6C,
            .sensorAddressBytes = 2,
            .sensorDataBytes = 2,
            .exposure = ExposureSource::kFpgaClock,
            .exposureRegister = 0,
            .lineMicroseconds = 0.0,
            .referenceExposureUs = 62499 / 6.25 + 1,
            .gainInFpga = true,
            .gainRegister = 0,
            .gainMask = 0xFF,
            .unityGain = 64,
            .firmwareVersion = 0x1200,
            .fpgaPowerUp = fpga,
            .sensorPowerUp = kFpgaSensorChip};
}

constexpr double kP3042LineUs = 4436.0 / 80.0; // 4436 clocks per line at 80 MHz

constexpr std::array<Personality, 4> kPersonalities{{
    FpgaCamera(0x3150, "P3150", 640, 512, kP3150Fpga),
    FpgaCamera(0x3170, "P3170", 320, 256, kP3170Fpga),
    {.productId = 0x3042,
     .model = "P3042",
     .maxWidth = 3856,
     .maxHeight = 2764,
     .fpgaBank = false,
     .streamEndpoint = 0x83,
     .geometry = GeometrySource::kSensorSmia,
     .bayer = BayerPhase::kGrbg,
     .sensorAddress = 0x20,
     .sensorAddressBytes = 2,
     .sensorDataBytes = 2,
     .exposure = ExposureSource::kSensorLines,
     .exposureRegister = 0x0202,
     .lineMicroseconds = kP3042LineUs,
     .referenceExposureUs = 1300 * kP3042LineUs,
     .gainInFpga = false,
     .gainRegister = 0x305E,
     .gainMask = 0x7F,
     .unityGain = 64,
     .firmwareVersion = 0x1000,
     .fpgaPowerUp = {},
     .sensorPowerUp = kP3042Sensor},
    FpgaCamera(kBenchProductId, "PBENCH", 5472, 3648, kBenchFpga),
}};

} // namespace

const Personality* FindPersonality(uint16_t productId) {
    for (const Personality& p : kPersonalities) {
        if (p.productId == productId) {
            return &p;
        }
    }
    return nullptr;
}

} // namespace vexlor::sim
