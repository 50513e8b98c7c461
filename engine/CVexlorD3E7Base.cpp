/*
 * Takes a camera from the device table to an initialised sensor and back. CreateController comes
 * first and SetProductId decides which table entries count; Open then selects an entry, binds a
 * sensor driver to the controller and ends in InitCamera. Close undoes this in an order that keeps
 * the controller alive as long as the sensor needs it, and leaves the product id set. That id also
 * steers the preparation, the power-down and the way a stream is ended. Methods that need the
 * controller or the sensor test for it and report failure when it is absent.
 */
#include "engine/CVexlorD3E7Base.h"

#include <new>

#include "sensors/SensorFactory.h"

namespace vexlor {

namespace {

// Ready-flag polls of products that start slowly: 40 attempts, 500 ms apart.
constexpr int kReadyPolls = 40;
constexpr uint32_t kReadyPollPauseMs = 500;

// The CCD cameras switch their power rails off when closed.
constexpr int32_t kCcdProducts[] = {product::kP3090, product::kP30B0, product::kP30C0};
constexpr uint8_t kCcdPowerRegisters[] = {0x25, 0x24, 0x1F, 0x23, 0x22, 0x20, 0x21, 0xE0};

// In a USB endpoint address bit 7 marks the IN direction, so this is IN endpoint 1.
constexpr uint8_t kStreamEndpoint = 0x81;
constexpr uint8_t kStopRegister = 0x68;

bool IsCcdProduct(int32_t productId) {
    for (const int32_t ccd : kCcdProducts) {
        if (ccd == productId) {
            return true;
        }
    }
    return false;
}

// Preparation of InitCamera for the products that need one before their
// sensor is checked.
struct PreparationRow {
    int32_t productId;
    // A preparation returns nothing and so cannot fail InitCamera itself; the CheckSensor call
    // after it decides.
    void (*prepare)(CVexlorD3E7Base& engine, CSensorBase& sensor);
};

} // namespace

// The preparation rows (a friend of the engine: they use its ready-flag poll).
struct EnginePreparation {
    // Register 0x3E is written between clearing and setting 0x38; keep the three writes in this
    // order.
    static void P3140(CVexlorD3E7Base& engine, CSensorBase&) {
        engine.FpgaWriteRegister(0x38, 0);
        engine.FpgaWriteRegister(0x3E, 3);
        engine.FpgaWriteRegister(0x38, 1);
    }
    // InitCamera checks the sensor again afterwards, so a sensor that fails here gets one recovery
    // before the failure counts.
    static void P3180(CVexlorD3E7Base&, CSensorBase& sensor) {
        if (sensor.CheckSensor() == 0) {
            sensor.RecoverSensor();
        }
    }
    // Wait for a camera whose firmware needs time to start; go on either way.
    static void P31E0(CVexlorD3E7Base& engine, CSensorBase&) {
        // A failed read returns 0, so a camera whose registers cannot be read is not waited for.
        // Version 26 with revision 0 waits, version 25 with revision 0 does not.
        const int version = engine.FpgaReadRegister(16, nullptr);
        const int revision = engine.FpgaReadRegister(19, nullptr);
        if (revision != 0 || version >= 26) {
            WaitReady(engine);
        }
    }
    // Wait for the head; a head that never gets ready is reset.
    static void P32C0(CVexlorD3E7Base& engine, CSensorBase& sensor) {
        // A failed read also gives 0 and leaves the head alone.
        if (engine.FpgaReadRegister(19, nullptr) < 9) {
            return;
        }
        if (WaitReady(engine)) {
            sensor.WriteRegister(0, 4);
        } else {
            sensor.ResetSensor();
        }
    }
    static bool WaitReady(CVexlorD3E7Base& engine);
};

namespace {

constexpr PreparationRow kPreparations[] = {
    {product::kP3140, &EnginePreparation::P3140},
    {product::kP3180, &EnginePreparation::P3180},
    {product::kP31E0, &EnginePreparation::P31E0},
    {product::kP32C0, &EnginePreparation::P32C0},
};

} // namespace

CVexlorD3E7Base::CVexlorD3E7Base(std::shared_ptr<transport::CDriver> driver)
    : driver_(std::move(driver)), clock_(&SystemWaitClock()) {}

// Derived overrides of Close do not run from here, so a derived class must release its own
// resources. Capture has to end before the members go: destroying a std::thread that is still
// joinable terminates the program.
CVexlorD3E7Base::~CVexlorD3E7Base() {
    CVexlorD3E7Base::Close();
}

// Only the address is kept, so the clock must outlive its use by the engine and its sensor. A
// sensor bound later receives it in Open.
void CVexlorD3E7Base::SetWaitClock(CWaitClock& clock) {
    clock_ = &clock;
    if (sensor_ != nullptr) {
        sensor_->SetWaitClock(clock);
    }
}

int CVexlorD3E7Base::CreateController(VexlorHwnd, const platform::Guid* interfaceClass) {
    // The old sensor borrows the old controller, so both must be gone before the controller is
    // replaced.
    Close();
    controller_.reset(new (std::nothrow) transport::CVexlorCy3Cam(interfaceClass, driver_));
    return controller_ != nullptr ? 1 : 0;
}

int CVexlorD3E7Base::InitCamera() {
    if (controller_ == nullptr || controller_->AllocateTransferBuffer() == 0) {
        return 0;
    }
    // EndStream later reads bytes 24-25 of this copy. The result is not checked, so a failed read
    // does not stop the initialisation.
    controller_->ReadInfoBlockA(infoBlock_.data());
    if (sensor_ == nullptr) {
        return 0;
    }
    // The flag is set before CheckSensor and InitSensor so that both already run with it.
    if (productId_ == product::kP3042) {
        sensor_->SetModeFlags(CSensorBase::kModeVendorPath);
    }
    PrepareProduct();
    if (sensor_->CheckSensor() == 0) {
        return 0;
    }
    return sensor_->InitSensor();
}

// Dereferences sensor_, so the caller must have checked it, as InitCamera does. A product without
// a row needs no preparation.
void CVexlorD3E7Base::PrepareProduct() {
    for (const PreparationRow& row : kPreparations) {
        if (row.productId == productId_) {
            row.prepare(*this, *sensor_);
        }
    }
}

bool EnginePreparation::WaitReady(CVexlorD3E7Base& engine) {
    return engine.WaitReadyFlag();
}

// Blocks the calling thread. A failed read counts as not ready; a flag that reads 1 on the third
// attempt costs two pauses, 1 s, and one that never does costs 40 * 500 ms = 20 s.
bool CVexlorD3E7Base::WaitReadyFlag() {
    for (int attempt = 0; attempt < kReadyPolls; ++attempt) {
        uint8_t flag = 0;
        if (ReadReadyFlag(&flag) && flag == 1) {
            return true;
        }
        clock_->Pause(kReadyPollPauseMs);
    }
    return false;
}

bool CVexlorD3E7Base::ReadReadyFlag(uint8_t* flag) {
    return controller_ != nullptr && controller_->ReadReadyFlag(flag) != 0;
}

// May be called repeatedly: a second call finds the pointers empty and still returns 1. Afterwards
// Open fails until CreateController has made a new controller.
int CVexlorD3E7Base::Close() {
    // Capture stops first because the transfer thread uses the sensor, the controller and the
    // buffers released below; the CCD power-down then still needs both sensor and controller.
    StopCapture();
    if (IsCcdProduct(productId_)) {
        PowerDownCcd();
    }
    // The sensor borrows the controller, so it goes first.
    sensor_.reset();
    if (controller_ != nullptr) {
        controller_->CloseStream();
        controller_.reset();
    }
    deviceSelected_ = false;
    infoBlock_.fill(0);
    acquisitionMode_ = 0;
    rawBuffer_.reset();
    rawCapacity_ = 0;
    for (auto& slot : frameRing_) {
        slot.reset();
    }
    frameSize_ = 0;
    transferFailed_ = 0;
    return 1;
}

// Only a camera that was opened (its sensor bound) is powered down: an
// engine that never opened one must not write to whichever entry its
// controller points at.
void CVexlorD3E7Base::PowerDownCcd() {
    if (sensor_ == nullptr) {
        return;
    }
    // The sensor registers are written first, while the rails are still on. The eight power
    // registers then follow with a 1 ms pause between neighbours, seven pauses in all.
    sensor_->WriteRegister(0, 3);
    sensor_->WriteRegister(0x8000, 3);
    bool first = true;
    for (const uint8_t reg : kCcdPowerRegisters) {
        if (!first) {
            clock_->Pause(1);
        }
        first = false;
        FpgaWriteRegister(reg, 0);
    }
}

// Reads the camera again instead of handing out the copy InitCamera stored; out must hold 64
// bytes.
int CVexlorD3E7Base::GetInfoBlockA(uint8_t* out) {
    if (out == nullptr || controller_ == nullptr) {
        return 0;
    }
    return controller_->ReadInfoBlockA(out);
}

int CVexlorD3E7Base::GetSensorSettings(SensorSettings* out) {
    if (out == nullptr || sensor_ == nullptr) {
        return 0;
    }
    return sensor_->GetSettings(out);
}

int CVexlorD3E7Base::GetInfoBlockB(uint8_t* out) {
    if (out == nullptr || controller_ == nullptr) {
        return 0;
    }
    return controller_->ReadInfoBlockB(out);
}

int CVexlorD3E7Base::Reopen(int32_t number) {
    StopCapture();
    return Open(number) != 0 ? 0 : -1;
}

int CVexlorD3E7Base::Open(int32_t number) {
    // The order matters: enumeration comes before IsDeviceAvailable looks at the table. A request
    // rejected here returns before a running capture is stopped or the sensor replaced.
    if (controller_ == nullptr || productId_ == product::kNone ||
        controller_->EnumerateDevices() == 0 || IsDeviceAvailable(number) == 0) {
        return 0;
    }
    // The transfer thread uses the camera and the sensor: a capture still
    // running ends before either changes.
    if (!threadExited_.load()) {
        StopCapture();
    }
    const int index = FindEntryIndex(number);
    if (index < 0 || controller_->SelectDevice(index) == 0) {
        return 0;
    }
    // Set as soon as the selection succeeds, so EndStream may act on this camera even if no sensor
    // driver can be made for it.
    deviceSelected_ = true;
    // The old driver is destroyed before a new one is created on the same controller.
    sensor_.reset();
    sensor_ = CreateSensor(productId_, controller_->Controller());
    if (sensor_ == nullptr) {
        return 0;
    }
    // The clock must be in place before InitCamera, whose sensor calls may wait on it.
    sensor_->SetWaitClock(*clock_);
    deviceNumber_ = number;
    setupNeeded_ = 1;
    return InitCamera();
}

// Numbers count within one product id, indexes across the whole table: if entries 0, 1 and 2 are
// 0x3090 number 0, 0x3140 number 0 and 0x3140 number 1, then number 1 of 0x3140 is index 2.
int CVexlorD3E7Base::FindEntryIndex(int32_t number) const {
    for (int index = 0; index < kMaxDevices; ++index) {
        transport::DeviceEntry entry{};
        if (EntryAt(index, &entry) && entry.productId == productId_ && entry.instance == number) {
            return index;
        }
    }
    return -1;
}

int CVexlorD3E7Base::ReservedSlot9() {
    return 0;
}

// Does not enumerate itself, so callers refresh the table first, as Open does. The probe comes
// last in the condition and so touches only matching entries.
int CVexlorD3E7Base::IsDeviceAvailable(int32_t number) {
    if (productId_ == product::kNone || controller_ == nullptr) {
        return 0;
    }
    for (int index = 0; index < kMaxDevices; ++index) {
        transport::DeviceEntry entry{};
        if (EntryAt(index, &entry) && entry.productId == productId_ && entry.instance == number &&
            controller_->ProbeDeviceEntry(index)) {
            return 1;
        }
    }
    return 0;
}

// Product id 0 counts entries without probing them. With three entries, two of them 0x3140 and one
// of those failing its probe, id 0 gives 3 and 0x3140 gives 1.
int CVexlorD3E7Base::EnumDevice(int32_t productId) {
    if (controller_ == nullptr) {
        return 0;
    }
    const uint32_t count = controller_->EnumerateDevices();
    if (productId == 0) {
        return static_cast<int>(count);
    }
    int present = 0;
    for (int index = 0; index < kMaxDevices; ++index) {
        transport::DeviceEntry entry{};
        if (EntryAt(index, &entry) && entry.productId != 0 && entry.productId == productId &&
            controller_->ProbeDeviceEntry(index)) {
            ++present;
        }
    }
    return present;
}

int CVexlorD3E7Base::GetDeviceName(int32_t index, char* text) {
    if (controller_ == nullptr || text == nullptr || !controller_->ProbeDeviceEntry(index)) {
        return 0;
    }
    return controller_->DeviceName(index, text) ? 1 : 0;
}

// Set this before Open and keep it while the camera is open: Close and EndStream choose their
// shutdown steps by it.
int CVexlorD3E7Base::SetProductId(int32_t productId) {
    productId_ = productId;
    return 1;
}

int CVexlorD3E7Base::GetProductId() {
    return productId_;
}

// Holds the controller and range checks for the table getters; when they fail, out is left as the
// caller initialised it.
bool CVexlorD3E7Base::EntryAt(int32_t index, transport::DeviceEntry* out) const {
    return controller_ != nullptr && index >= 0 && index < kMaxDevices &&
           controller_->GetEntry(index, out);
}

int CVexlorD3E7Base::GetEntryVendorId(int32_t index) {
    transport::DeviceEntry entry{};
    return EntryAt(index, &entry) ? entry.vendorId : 0;
}

int CVexlorD3E7Base::GetEntryProductId(int32_t index) {
    transport::DeviceEntry entry{};
    return EntryAt(index, &entry) ? entry.productId : 0;
}

int CVexlorD3E7Base::GetEntryNumber(int32_t index) {
    transport::DeviceEntry entry{};
    return EntryAt(index, &entry) ? entry.instance : -1;
}

int CVexlorD3E7Base::IsP3042() {
    return productId_ == product::kP3042 ? 1 : 0;
}

int CVexlorD3E7Base::GetDeviceNumber() {
    return deviceNumber_;
}

// Only a camera this engine selected is told to end its stream: a controller
// that never selected one still points at table entry 0, which may be
// another product's camera in use elsewhere.
int CVexlorD3E7Base::EndStream() {
    if (controller_ == nullptr || !deviceSelected_) {
        return 0;
    }
    if (productId_ == product::kP3042) {
        controller_->ResetDevice();
    } else {
        // Cameras whose information block carries a value above 0x10FF in
        // bytes 24-25 also get their stream endpoint reset.
        const int firmware = infoBlock_[24] | infoBlock_[25] << 8;
        if (firmware > 0x10FF) {
            controller_->ResetEndpoint(kStreamEndpoint);
        }
        if (productId_ != product::kP30C0 && sensor_ != nullptr) {
            sensor_->PulseLatch();
        }
        controller_->WriteFpgaReg(kStopRegister, 2);
        if (productId_ == product::kP3150) {
            clock_->Pause(100);
        }
    }
    controller_->ResetStream();
    return 1;
}

int CVexlorD3E7Base::GetMaxDevices() {
    return kMaxDevices;
}

// Register and value are cut to their low 8 bits, so register 0x138 would write 0x38. Product
// 0x3042 has no register bank and always gets 0.
int CVexlorD3E7Base::FpgaWriteRegister(int reg, int value) {
    if (controller_ == nullptr || productId_ == product::kP3042) {
        return 0;
    }
    return controller_->WriteFpgaReg(static_cast<uint8_t>(reg), static_cast<uint8_t>(value));
}

// A return of 0 can be a register value or a failure; only ok, which may be null, tells them
// apart.
int CVexlorD3E7Base::FpgaReadRegister(int reg, int* ok) {
    uint8_t byte = 0;
    if (controller_ == nullptr || productId_ == product::kP3042 ||
        controller_->ReadFpgaReg(static_cast<uint8_t>(reg), &byte) == 0) {
        if (ok != nullptr) {
            *ok = 0;
        }
        return 0;
    }
    if (ok != nullptr) {
        *ok = 1;
    }
    return byte;
}

} // namespace vexlor
