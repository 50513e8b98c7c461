// What makes one virtual camera model: its geometry, sample layout, stream
// protocol and what its registers answer. Each product is one record; the
// camera model in CSimCamera reads nothing else that is model-specific.
#pragma once

#include <cstdint>
#include <span>

namespace vexlor::sim {

// Where the stream geometry (window width and height) is read from.
enum class GeometrySource : uint8_t {
    kFpgaNarrow, // FPGA bank: 0x44/0x45 width, 0x40/0x41 height
    kFpgaWide,   // FPGA bank: 0x9C/0x9D width, 0x9A/0x9B height
    kSensorSmia, // sensor registers 0x034C (output width) and 0x034E (output height)
};

// How exposure time follows from the registers.
enum class ExposureSource : uint8_t {
    kFpgaClock,   // FPGA 0xE2-0xE4, 24 bits of a 6.25 MHz clock: us = raw / 6.25 + 1
    kSensorLines, // a sensor register in lines of lineMicroseconds each
};

// Colour filter phase of the top-left pixel; kMono for a monochrome sensor.
enum class BayerPhase : uint8_t { kMono, kRggb, kGrbg, kGbrg, kBggr };

struct RegisterValue {
    uint16_t address;
    uint16_t value;
};

struct Personality {
    uint16_t productId;
    const char* model; // model word, in information block A
    int32_t maxWidth;  // the largest window the FPGA accepts
    int32_t maxHeight;
    bool fpgaBank;          // FPGA register bank on I2C 0x40/0x41
    uint8_t streamEndpoint; // 0x81 (header + image) or 0x83 (bare frames)
    GeometrySource geometry;
    BayerPhase bayer;
    uint8_t sensorAddress;      // 8-bit I2C write address of the sensor chip
    uint8_t sensorAddressBytes; // 1 or 2, sent high byte first
    uint8_t sensorDataBytes;    // 1 or 2, sent high byte first
    ExposureSource exposure;
    uint16_t exposureRegister;  // kSensorLines: the sensor register
    double lineMicroseconds;    // kSensorLines: one line
    double referenceExposureUs; // the exposure at which the scene has its nominal level
    bool gainInFpga;            // gain code in FPGA 0x92, else in the sensor register below
    uint16_t gainRegister;      // sensor register of the gain code
    uint16_t gainMask;
    uint16_t unityGain;       // the gain code of factor 1
    uint16_t firmwareVersion; // information block A bytes 24-25
    std::span<const RegisterValue> fpgaPowerUp;
    std::span<const RegisterValue> sensorPowerUp;
};

// The record of a product id; null when there is no virtual model of it.
const Personality* FindPersonality(uint16_t productId);

// A model of the benchmarks only: 5472 x 3648 monochrome, header protocol.
inline constexpr uint16_t kBenchProductId = 0x3FF0;

} // namespace vexlor::sim
