/*
 * Turns a product id into the register data that WriteFramingRegisters sends to the FPGA. The
 * geometry lookup says where width and height go; the row lookup yields an optional function that
 * computes four framing bytes from the window, and then up to three follow-up steps. The tables
 * are constant, so lookups share no mutable state and a returned row pointer stays valid.
 */
#include "engine/FramingTable.h"

namespace vexlor {

namespace {

constexpr uint8_t Low(int32_t v) {
    return static_cast<uint8_t>(v & 0xFF);
}
// Bits above the low 16 are lost: 5000 (0x1388) splits into High 0x13 and Low 0x88.
constexpr uint8_t High(int32_t v) {
    return static_cast<uint8_t>((v >> 8) & 0xFF);
}

using Input = FramingInput;
using Bytes = FramingBytes;
using Kind = FramingStepKind;

// Fills unused step places. The consumer skips it and goes on, so it does not stop the steps
// behind it.
constexpr FramingStep kEnd{Kind::kNone, 0, 0};
constexpr FramingStep Write(uint8_t reg, uint8_t value) {
    return {Kind::kWrite, reg, value};
}
constexpr FramingStep Pause(uint8_t ms) {
    return {Kind::kPause, 0, ms};
}
constexpr FramingStep kPulse{Kind::kPulseLatch, 0, 0};

// Framing bytes that do not depend on the window.
template <uint8_t R48, uint8_t R4C>
Bytes Fixed(const Input&) {
    return {R48, 0, R4C, 0};
}

// A failed read of register 0x11 arrives as 0 and so gives four zero bytes, as does 0x12 itself.
Bytes P30F0(const Input& in) {
    return in.register11 > 0x12 ? Bytes{0x1F, 0, 0x0C, 0} : Bytes{0, 0, 0, 0};
}
Bytes P31C0(const Input& in) {
    // Columns right of the window: sensor width 4000, x 1000 and width 2000 leave 1000 (0x03E8),
    // sent as 0xE8, 0x03.
    const int32_t v = in.subSampleMode == 1 ? 0 : in.sensorWidth - in.x - in.width;
    return {static_cast<uint8_t>(in.subSampleMode == 1 ? 0x0B : 0x0C), 0, Low(v), High(v)};
}
Bytes P31C4(const Input& in) {
    return {static_cast<uint8_t>(in.subSampleMode == 1 ? 0x0B : 0x0C), 0, 0, 0};
}
Bytes P31F0(const Input& in) {
    int32_t a = in.y + 14;
    int32_t b = in.x + 32;
    if (in.subSampleMode == 0) {
        a = in.mirrorV == 1 ? in.y + 41 : in.y + 40;
        b = in.x + 64;
    }
    return {Low(a), High(a), Low(b), High(b)};
}
Bytes P3260(const Input& in) {
    uint8_t r48 = 0x15;
    if (in.subSampleMode == 0) {
        // A window cropped in height gets the same 0x15 as modes other than 0 and 1.
        r48 = in.height == in.sensorHeight ? 0x19 : 0x15;
    } else if (in.subSampleMode == 1) {
        r48 = 0x17;
    }
    uint8_t r4C = in.mirrorH != 0 ? 0x68 : 8;
    if (in.subSampleMode == 1) {
        // Mode 1 halves both values: 104 becomes 52, and 8 becomes 4.
        r4C = in.mirrorH != 0 ? 0x34 : 4;
    }
    return {r48, 0, r4C, 0};
}
Bytes P32E0(const Input& in) {
    return {static_cast<uint8_t>(in.subSampleMode == 0 ? 0x44 : 0x24), 0, 0, 0};
}
Bytes P3300(const Input& in) {
    if (in.subSampleMode != 0) {
        return {static_cast<uint8_t>(in.mirrorV == 1 ? 0x0B : 0x0F), 0, 4, 0};
    }
    const bool fullWidth = in.width == in.sensorWidth;
    uint8_t r48 = 0x0B;
    // Full width with a cropped height keeps 0x0B here but still gets 8 in r4C.
    if (fullWidth && in.height == in.sensorHeight) {
        r48 = in.mirrorV == 1 ? 0x0B : 0x13;
    }
    return {r48, 0, static_cast<uint8_t>(fullWidth ? 8 : 0), 0};
}

// Keep each id in one row only, since the search returns the first match.
constexpr FramingRow kRows[] = {
    {{0x3020}, nullptr, false, {Pause(200), kEnd, kEnd}},
    {{0x30B0}, nullptr, false, {Write(0x40, 0xC0), Pause(1), kEnd}},
    {{0x30C0}, nullptr, false, {Write(0x40, 0x22), Pause(1), kPulse}},
    {{0x30F0}, &P30F0, true, {kEnd, kEnd, kEnd}},
    {{0x3100}, &Fixed<0x0B, 0>, false, {Write(0x68, 0), kEnd, kEnd}},
    {{0x3130}, &Fixed<0x14, 0x88>, false, {kEnd, kEnd, kEnd}},
    {{0x31B0, 0x31B4, 0x32A0}, &Fixed<0x0B, 0>, false, {kEnd, kEnd, kEnd}},
    {{0x31C0}, &P31C0, false, {kEnd, kEnd, kEnd}},
    {{0x31C4}, &P31C4, false, {kEnd, kEnd, kEnd}},
    {{0x31E0, 0x32D0}, &Fixed<0x14, 0x88>, false, {kEnd, kEnd, kEnd}},
    {{0x31F0}, &P31F0, false, {kEnd, kEnd, kEnd}},
    {{0x3260, 0x3270, 0x3280, 0x3290}, &P3260, false, {kEnd, kEnd, kEnd}},
    {{0x32B0}, &Fixed<0x27, 0x4F>, false, {kPulse, kEnd, kEnd}},
    {{0x32C0}, &Fixed<0x0A, 0x20>, false, {kEnd, kEnd, kEnd}},
    {{0x32E0, 0x32F0}, &P32E0, false, {kEnd, kEnd, kEnd}},
    {{0x3300}, &P3300, false, {kEnd, kEnd, kEnd}},
};

constexpr GeometryRegisters kNarrowGeometry{0x44, 0x45, 0x40, 0x41};
constexpr GeometryRegisters kWideGeometry{0x9C, 0x9D, 0x9A, 0x9B};
constexpr uint16_t kWideGeometryProducts[] = {0x31E0, 0x32D0};

} // namespace

const FramingRow* FindFramingRow(int32_t productId) {
    for (const FramingRow& row : kRows) {
        for (const uint16_t id : row.products) {
            // Without the zero test, product id 0 would match the padding of the first row.
            if (id != 0 && id == productId) {
                return &row;
            }
        }
    }
    return nullptr;
}

GeometryRegisters FindGeometryRegisters(int32_t productId) {
    for (const uint16_t id : kWideGeometryProducts) {
        if (id == productId) {
            return kWideGeometry;
        }
    }
    // Unlisted products get this set too, so the caller sees no sign of an unknown id.
    return kNarrowGeometry;
}

} // namespace vexlor
