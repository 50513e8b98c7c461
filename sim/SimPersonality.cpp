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

constexpr std::array<Personality, 4> kPersonalities{{
    {0x3150,
     "P3150",
     640,
     512,
     true,
     0x81,
     GeometrySource::kFpgaNarrow,
     BayerPhase::kMono,
     0x6C,
     2,
     2,
     ExposureSource::kFpgaClock,
     0,
     0.0,
     10000.84,
     true,
     0,
     0xFF,
     64,
     0x1200,
     kP3150Fpga,
     kFpgaSensorChip},
    {0x3170,
     "P3170",
     320,
     256,
     true,
     0x81,
     GeometrySource::kFpgaNarrow,
     BayerPhase::kMono,
     0x6C,
     2,
     2,
     ExposureSource::kFpgaClock,
     0,
     0.0,
     10000.84,
     true,
     0,
     0xFF,
     64,
     0x1200,
     kP3170Fpga,
     kFpgaSensorChip},
    // 4436 clocks per line at 80 MHz.
    {0x3042,
     "P3042",
     3856,
     2764,
     false,
     0x83,
     GeometrySource::kSensorSmia,
     BayerPhase::kGrbg,
     0x20,
     2,
     2,
     ExposureSource::kSensorLines,
     0x0202,
     4436.0 / 80.0,
     1300 * 4436.0 / 80.0,
     false,
     0x305E,
     0x7F,
     64,
     0x1000,
     {},
     kP3042Sensor},
    {kBenchProductId,
     "PBENCH",
     5472,
     3648,
     true,
     0x81,
     GeometrySource::kFpgaNarrow,
     BayerPhase::kMono,
     0x6C,
     2,
     2,
     ExposureSource::kFpgaClock,
     0,
     0.0,
     10000.84,
     true,
     0,
     0xFF,
     64,
     0x1200,
     kBenchFpga,
     kFpgaSensorChip},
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
