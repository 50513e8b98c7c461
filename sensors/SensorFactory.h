// The sensor factory: which sensor class, bus address and model code a USB
// product id selects, and the construction of that class. Classes not in
// this build are listed too; opening such a product fails cleanly.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "sensors/CSensorBase.h"

namespace vexlor {

enum class SensorClass {
    MT9F001,
    MT9F002,
    MT9P001,
    MT9J001,
    ICX274,
    P3090,
    P30B0,
    P30C0,
    IMX178,
    IMX174,
    IMX183,
    IMX159,
    P3130,
    P3140,
    P3150,
    P3170,
    P3180,
    P3190,
    P31A0,
    IMX250,
    IMX264,
    IMX252,
    IMX265,
    P31D0,
    P31E0,
    IMX226,
    P3200,
    P3210,
    G1467x,
    IMX990,
    IMX991,
    LI7050,
    GLUX9701,
    P32D0,
    IMX536,
    IMX487,
    IMX273,
};

// Model code 0: the factory does not call SetModelCode.
inline constexpr int32_t kNoModelCode = 0;

struct SensorBinding {
    uint16_t productId;
    SensorClass sensorClass;
    uint8_t busAddress;
    int32_t modelCode;
};

// One row per product id the factory knows.
std::span<const SensorBinding> SensorBindings();
// The row of a product id; an unknown id gets CSensorMT9F001 at 0x20.
SensorBinding FindSensorBinding(int productId);

// The class name, for diagnostics ("CSensorP3150").
const char* SensorClassName(SensorClass sensorClass);
// True when this build carries the class.
bool IsSensorClassBuilt(SensorClass sensorClass);

// The binding a product id gets on this controller. Product 0x3020 reads its
// chip version first (register 0 at bus address 0x20): 0x2E, 0x01 selects
// CSensorMT9F002, any other answer CSensorMT9F001. False when that read fails.
bool ResolveSensorBinding(int productId, CControllerBase* controller, SensorBinding* out);

// Constructs the sensor driver of a product id with the controller it
// borrows and sets its model code. Null when the chip-version read fails,
// when the class is not in this build, or when memory runs out.
std::unique_ptr<CSensorBase> CreateSensor(int productId, CControllerBase* controller);

} // namespace vexlor
