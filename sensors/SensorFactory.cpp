/*
 * Turns a product id into a sensor object by way of two constant tables. The first binds a product
 * to a sensor class, bus address and optional model code; the second gives each class its name and
 * constructor function. CreateSensor resolves the binding, which for product 0x3020 means asking
 * the chip, then constructs the object and sets the model code. It does not call InitSensor.
 * Unlisted products fall back to the MT9F001 binding, and a class with a null constructor yields
 * no object.
 */
#include "sensors/SensorFactory.h"

#include <array>
#include <new>

#include "sensors/CSensorP3150.h"
#include "sensors/CSensorP3170.h"

namespace vexlor {

namespace {

using C = SensorClass;

// Each row holds product id, class, bus address and model code. Products may share a class and
// differ only in model code, as 0x3260 and 0x3270 do. The search takes the first match, so a
// second row with the same id would have no effect. Addresses are in write form with bit 0 clear,
// because reads set that bit.
constexpr std::array kBindings{
    SensorBinding{0x3020, C::MT9F001, 0x20, kNoModelCode},
    SensorBinding{0x3030, C::MT9P001, 0x90, kNoModelCode},
    SensorBinding{0x3040, C::MT9J001, 0x20, kNoModelCode},
    SensorBinding{0x3042, C::MT9J001, 0x20, kNoModelCode},
    SensorBinding{0x3050, C::ICX274, 0x00, kNoModelCode},
    SensorBinding{0x3090, C::P3090, 0x00, kNoModelCode},
    SensorBinding{0x30B0, C::P30B0, 0x00, kNoModelCode},
    SensorBinding{0x30C0, C::P30C0, 0x00, kNoModelCode},
    SensorBinding{0x30F0, C::IMX178, 0x48, kNoModelCode},
    SensorBinding{0x3100, C::IMX174, 0x48, kNoModelCode},
    SensorBinding{0x3110, C::IMX183, 0x48, kNoModelCode},
    SensorBinding{0x3120, C::IMX159, 0x48, kNoModelCode},
    SensorBinding{0x3130, C::P3130, 0x42, kNoModelCode},
    SensorBinding{0x3140, C::P3140, 0x6C, kNoModelCode},
    SensorBinding{0x3150, C::P3150, 0x6C, kNoModelCode},
    SensorBinding{0x3170, C::P3170, 0x6C, kNoModelCode},
    SensorBinding{0x3180, C::P3180, 0x48, kNoModelCode},
    SensorBinding{0x3190, C::P3190, 0x20, kNoModelCode},
    SensorBinding{0x31A0, C::P31A0, 0x20, kNoModelCode},
    SensorBinding{0x31B0, C::IMX250, 0x48, 59},
    SensorBinding{0x31B4, C::IMX264, 0x48, kNoModelCode},
    SensorBinding{0x31C0, C::IMX252, 0x48, kNoModelCode},
    SensorBinding{0x31C4, C::IMX265, 0x48, kNoModelCode},
    SensorBinding{0x31D0, C::P31D0, 0x20, kNoModelCode},
    SensorBinding{0x31E0, C::P31E0, 0x6C, kNoModelCode},
    SensorBinding{0x31F0, C::IMX226, 0x48, kNoModelCode},
    SensorBinding{0x3200, C::P3200, 0x48, kNoModelCode},
    SensorBinding{0x3210, C::P3210, 0x20, kNoModelCode},
    SensorBinding{0x3220, C::G1467x, 0x6C, 105},
    SensorBinding{0x3260, C::IMX990, 0x48, 109},
    SensorBinding{0x3270, C::IMX990, 0x48, 110},
    SensorBinding{0x3280, C::IMX991, 0x48, 111},
    SensorBinding{0x3290, C::IMX991, 0x48, 112},
    SensorBinding{0x32A0, C::IMX250, 0x48, 113},
    SensorBinding{0x32B0, C::LI7050, 0x48, 61},
    SensorBinding{0x32C0, C::GLUX9701, 0x48, 114},
    SensorBinding{0x32D0, C::P32D0, 0x6C, kNoModelCode},
    SensorBinding{0x32E0, C::IMX536, 0x48, kNoModelCode},
    SensorBinding{0x32F0, C::IMX487, 0x48, kNoModelCode},
    SensorBinding{0x3300, C::IMX273, 0x48, kNoModelCode},
};

// The product id 0 is a placeholder that FindSensorBinding overwrites in its copy.
constexpr SensorBinding kFallback{0, C::MT9F001, 0x20, kNoModelCode};

// Product 0x3020 carries one of two chips, told apart by their version.
constexpr int kChipCheckProduct = 0x3020;
constexpr uint8_t kChipAddress = 0x20;
constexpr uint8_t kChipVersion[2] = {0x2E, 0x01};

using Constructor = CSensorBase* (*)(CControllerBase*, uint8_t);

// Gives each class a plain function of one common type, so that constructors can sit in a constant
// table. With nothrow, a failed allocation returns null instead of throwing.
template <typename T>
CSensorBase* Construct(CControllerBase* controller, uint8_t address) {
    return new (std::nothrow) T(controller, address);
}

struct ClassEntry {
    // Repeats the entry's own position, which lets the order be checked at compile time.
    SensorClass sensorClass;
    const char* name;
    Constructor construct; // null: not in this build
};

// Entries with a null constructor must keep their place, since removing one would shift every
// later class to the wrong index. Enabling a class means including its header and putting its
// Construct instance here.
constexpr std::array kClasses{
    ClassEntry{C::MT9F001, "CSensorMT9F001", nullptr},
    ClassEntry{C::MT9F002, "CSensorMT9F002", nullptr},
    ClassEntry{C::MT9P001, "CSensorMT9P001", nullptr},
    ClassEntry{C::MT9J001, "CSensorMT9J001", nullptr},
    ClassEntry{C::ICX274, "CSensorICX274", nullptr},
    ClassEntry{C::P3090, "CSensorP3090", nullptr},
    ClassEntry{C::P30B0, "CSensorP30B0", nullptr},
    ClassEntry{C::P30C0, "CSensorP30C0", nullptr},
    ClassEntry{C::IMX178, "CSensorIMX178", nullptr},
    ClassEntry{C::IMX174, "CSensorIMX174", nullptr},
    ClassEntry{C::IMX183, "CSensorIMX183", nullptr},
    ClassEntry{C::IMX159, "CSensorIMX159", nullptr},
    ClassEntry{C::P3130, "CSensorP3130", nullptr},
    ClassEntry{C::P3140, "CSensorP3140", nullptr},
    ClassEntry{C::P3150, "CSensorP3150", &Construct<CSensorP3150>},
    ClassEntry{C::P3170, "CSensorP3170", &Construct<CSensorP3170>},
    ClassEntry{C::P3180, "CSensorP3180", nullptr},
    ClassEntry{C::P3190, "CSensorP3190", nullptr},
    ClassEntry{C::P31A0, "CSensorP31A0", nullptr},
    ClassEntry{C::IMX250, "CSensorIMX250", nullptr},
    ClassEntry{C::IMX264, "CSensorIMX264", nullptr},
    ClassEntry{C::IMX252, "CSensorIMX252", nullptr},
    ClassEntry{C::IMX265, "CSensorIMX265", nullptr},
    ClassEntry{C::P31D0, "CSensorP31D0", nullptr},
    ClassEntry{C::P31E0, "CSensorP31E0", nullptr},
    ClassEntry{C::IMX226, "CSensorIMX226", nullptr},
    ClassEntry{C::P3200, "CSensorP3200", nullptr},
    ClassEntry{C::P3210, "CSensorP3210", nullptr},
    ClassEntry{C::G1467x, "CSensorG1467x", nullptr},
    ClassEntry{C::IMX990, "CSensorIMX990", nullptr},
    ClassEntry{C::IMX991, "CSensorIMX991", nullptr},
    ClassEntry{C::LI7050, "CSensorLI7050", nullptr},
    ClassEntry{C::GLUX9701, "CSensorGLUX9701", nullptr},
    ClassEntry{C::P32D0, "CSensorP32D0", nullptr},
    ClassEntry{C::IMX536, "CSensorIMX536", nullptr},
    ClassEntry{C::IMX487, "CSensorIMX487", nullptr},
    ClassEntry{C::IMX273, "CSensorIMX273", nullptr},
};

// The class table is indexed by the enumeration.
constexpr bool ClassTableInOrder() {
    for (size_t i = 0; i < kClasses.size(); ++i) {
        // P3150 stands at index 14, for instance, so its enumeration value must be 14 too.
        if (static_cast<size_t>(kClasses[i].sensorClass) != i) {
            return false;
        }
    }
    return true;
}
static_assert(ClassTableInOrder(), "class entries follow the SensorClass order");
// The order check alone would still pass if entries were missing at the end. This one relies on
// IMX273 being the last enumerator, so a class added after it must replace it here.
static_assert(kClasses.size() == static_cast<size_t>(C::IMX273) + 1, "one entry per class");

const ClassEntry& EntryOf(SensorClass sensorClass) {
    // The index is not range-checked, so the argument must be a declared SensorClass value.
    return kClasses[static_cast<size_t>(sensorClass)];
}

} // namespace

std::span<const SensorBinding> SensorBindings() {
    // The span refers to a table with static storage, so it stays valid for the whole run.
    return kBindings;
}

SensorBinding FindSensorBinding(int productId) {
    for (const SensorBinding& binding : kBindings) {
        if (binding.productId == productId) {
            return binding;
        }
    }
    SensorBinding fallback = kFallback;
    // The caller gets the requested id back rather than 0, cut to the 16 bits of the field. The
    // fallback carries no model code.
    fallback.productId = static_cast<uint16_t>(productId);
    return fallback;
}

const char* SensorClassName(SensorClass sensorClass) {
    return EntryOf(sensorClass).name;
}

bool IsSensorClassBuilt(SensorClass sensorClass) {
    // A class can have a name and still not be built; CreateSensor returns null for it.
    return EntryOf(sensorClass).construct != nullptr;
}

// Fails only for product 0x3020, when there is no controller or the version cannot be read, and
// then leaves the output untouched. Other products resolve without touching the controller, so
// null is accepted for them.
bool ResolveSensorBinding(int productId, CControllerBase* controller, SensorBinding* out) {
    SensorBinding binding = FindSensorBinding(productId);
    if (productId == kChipCheckProduct) {
        if (controller == nullptr) {
            return false;
        }
        const uint8_t registerZero[2] = {0x00, 0x00};
        uint8_t version[2] = {};
        // Sends the 16-bit register address 0x0000 first, so that the following read fetches the
        // two version bytes from there.
        controller->I2cWrite(kChipAddress, registerZero, 2, CSensorBase::kTransferTimeoutMs);
        if (controller->I2cRead(kChipAddress | 1, version, 2, CSensorBase::kTransferTimeoutMs) ==
            0) {
            return false;
        }
        // Both bytes must match, 0x2E then 0x01, to select MT9F002; a different answer selects
        // MT9F001. Only the class is replaced, and the bus address from the table stays.
        const bool second = version[0] == kChipVersion[0] && version[1] == kChipVersion[1];
        binding.sensorClass = second ? C::MT9F002 : C::MT9F001;
    }
    *out = binding;
    return true;
}

// Product 0x3150 resolves to class P3150 at address 0x6C and constructs a CSensorP3150. An
// unlisted id resolves to MT9F001, whose constructor is null here, so the result is null. The
// caller owns the returned object and must check it.
std::unique_ptr<CSensorBase> CreateSensor(int productId, CControllerBase* controller) {
    SensorBinding binding{};
    if (!ResolveSensorBinding(productId, controller, &binding)) {
        return nullptr;
    }
    const Constructor construct = EntryOf(binding.sensorClass).construct;
    if (construct == nullptr) {
        return nullptr;
    }
    // Ownership is taken at once, so the object is freed if a later step throws. The pointer may
    // be null after a failed allocation, hence the test before the model code is set.
    std::unique_ptr<CSensorBase> sensor(construct(controller, binding.busAddress));
    if (sensor != nullptr && binding.modelCode != kNoModelCode) {
        sensor->SetModelCode(binding.modelCode);
    }
    return sensor;
}

} // namespace vexlor
