// The frame geometry and framing registers the engine writes into the
// camera's FPGA before a transfer, per product, as data: which registers
// carry width and height, the four framing bytes (registers 0x48, 0x49,
// 0x4C, 0x4D) and the steps some products take after them.
#pragma once

#include <array>
#include <cstdint>

namespace vexlor {

// What the framing bytes depend on: the capture window, the sub-sampling
// mode, the sensor size, the mirror flags, and (for the one product that
// asks for it) FPGA register 0x11.
struct FramingInput {
    int32_t subSampleMode;
    int32_t width;
    int32_t height;
    int32_t sensorWidth;
    int32_t sensorHeight;
    int32_t x;
    int32_t y;
    int32_t mirrorV;
    int32_t mirrorH;
    int32_t register11;
};

// Values of 0x48, 0x49, 0x4C, 0x4D.
struct FramingBytes {
    uint8_t r48;
    uint8_t r49;
    uint8_t r4C;
    uint8_t r4D;
};

enum class FramingStepKind : uint8_t { kNone, kWrite, kPause, kPulseLatch };

struct FramingStep {
    FramingStepKind kind;
    uint8_t reg;   // kWrite
    uint8_t value; // kWrite: the value; kPause: milliseconds
};

struct FramingRow {
    std::array<uint16_t, 4> products; // unused places are 0
    // The framing bytes, or null when the product writes none of them.
    FramingBytes (*bytes)(const FramingInput&);
    bool readsRegister11; // FramingInput::register11 must be filled in
    std::array<FramingStep, 3> after;
};

// Registers that receive width and height, low byte first.
struct GeometryRegisters {
    uint8_t widthLow;
    uint8_t widthHigh;
    uint8_t heightLow;
    uint8_t heightHigh;
};

// The framing row of a product; null when it writes only the geometry.
const FramingRow* FindFramingRow(int32_t productId);
GeometryRegisters FindGeometryRegisters(int32_t productId);

} // namespace vexlor
