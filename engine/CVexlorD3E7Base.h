// CVexlorD3E7Base: the camera engine, one per library handle. It owns the
// controller (CVexlorCy3Cam) and the sensor driver chosen from the camera's
// USB product id; the sensor borrows the controller's CControllerBase side,
// so the sensor is always destroyed before the controller. The engine turns
// a caller's device number (the instance number within its product id) into
// an opened camera and offers the camera's operations as a table of virtual
// slots. Results are nonzero for success and 0 for failure unless a slot
// says otherwise; the engine reports no text.
//
// The engine has no lock: the front end calls it from the application's
// thread; the controller's register lock keeps each register access whole.
//
// Slots are declared in table order; the transfer and control slots that
// are not here yet are added between them in their places.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "platform/Messages.h"
#include "sensors/CSensorBase.h"
#include "sensors/WaitClock.h"
#include "transport/CVexlorCy3Cam.h"
#include "vexlor/VexlorSdk.h"

namespace vexlor {

// USB product ids the engine treats specially.
namespace product {
inline constexpr int32_t kNone = -1;
inline constexpr int32_t kP3042 = 0x3042; // no FPGA register bank; vendor requests
inline constexpr int32_t kP3090 = 0x3090;
inline constexpr int32_t kP30B0 = 0x30B0;
inline constexpr int32_t kP30C0 = 0x30C0;
inline constexpr int32_t kP3140 = 0x3140;
inline constexpr int32_t kP3150 = 0x3150;
inline constexpr int32_t kP3180 = 0x3180;
inline constexpr int32_t kP31E0 = 0x31E0;
inline constexpr int32_t kP32C0 = 0x32C0;
} // namespace product

class CVexlorD3E7Base {
public:
    static constexpr int32_t kMaxDevices = 32;
    static constexpr size_t kInfoBlockSize = 64;
    static constexpr uint32_t kDefaultDataTimeoutMs = 5000;

    // Controllers reach the camera through the driver (null: the active
    // driver, which is the virtual camera when it is selected).
    explicit CVexlorD3E7Base(std::shared_ptr<transport::CDriver> driver = nullptr);
    CVexlorD3E7Base(const CVexlorD3E7Base&) = delete;
    CVexlorD3E7Base& operator=(const CVexlorD3E7Base&) = delete;

    // ---- Lifecycle and numbering slots. ----
    // 0: Close.
    virtual ~CVexlorD3E7Base();
    // 1: Close, then a new controller for the interface class (null: the
    // camera driver's). The window is not used.
    virtual int CreateController(VexlorHwnd window, const platform::Guid* interfaceClass);
    // 2: prepares the opened camera and initialises its sensor.
    virtual int InitCamera();
    // 3: stops capture and releases sensor, controller and buffers; 1.
    virtual int Close();
    // 4: the camera's information block A (64 bytes).
    virtual int GetInfoBlockA(uint8_t* out);
    // 5: a copy of the sensor's settings block.
    virtual int GetSensorSettings(SensorSettings* out);
    // 6: the camera's information block B (64 bytes).
    virtual int GetInfoBlockB(uint8_t* out);
    // 7: StopCapture, then Open; 0 on success, -1 on failure.
    virtual int Reopen(int32_t number);
    // 8: selects camera number (instance within the product id) and binds
    // its sensor driver.
    virtual int Open(int32_t number);
    // 9: reserved.
    virtual int ReservedSlot9();
    // 10: whether camera number of the engine's product id is present.
    virtual int IsDeviceAvailable(int32_t number);
    // 11: enumerates; the entry count for product id 0, else how many
    // entries of the product id are present.
    virtual int EnumDevice(int32_t productId);
    // 12: the display name of device-table entry index (text: at least 32 bytes).
    virtual int GetDeviceName(int32_t index, char* text);
    // 13, 14: the product id this engine serves (-1: none).
    virtual int SetProductId(int32_t productId);
    virtual int GetProductId();
    // 15-17: ids and instance number of device-table entry index; 0 (-1 for
    // the number) without controller or for an index outside 0-31.
    virtual int GetEntryVendorId(int32_t index);
    virtual int GetEntryProductId(int32_t index);
    virtual int GetEntryNumber(int32_t index);
    // 18: whether the product is 0x3042.
    virtual int IsP3042();
    // 19: the device number of the last successful Open.
    virtual int GetDeviceNumber();

    // 21: stops the transfer and ends the stream; 1. (The transfer thread
    // joins this slot when the frame transfer engine lands.)
    virtual int StopCapture();
    // 24: resets the stream after a capture; 0 without controller.
    virtual int EndStream();

    // 28: the size of the device table.
    virtual int GetMaxDevices();

    // 112, 113: direct FPGA register access; refused for product 0x3042,
    // which has no register bank. The read sets *ok (when given) to 1 or 0.
    virtual int FpgaWriteRegister(int reg, int value);
    virtual int FpgaReadRegister(int reg, int* ok);

    // ---- Not slots. ----
    // The clock of every wait of the engine and of the sensors it builds.
    void SetWaitClock(CWaitClock& clock);
    CSensorBase* Sensor() const { return sensor_.get(); }
    transport::CVexlorCy3Cam* Controller() const { return controller_.get(); }
    bool SetupNeeded() const { return setupNeeded_ != 0; }
    const uint8_t* InfoBlock() const { return infoBlock_.data(); }

protected:
    friend struct EnginePreparation;

    // The camera's ready flag (vendor request 0xC3); false when it cannot be read.
    virtual bool ReadReadyFlag(uint8_t* flag);
    // Polls the ready flag up to 40 times, 500 ms after each attempt that
    // does not read 1; true at the first 1.
    bool WaitReadyFlag();

    // Index of the device-table entry of number within the product id; -1
    // when there is none.
    int FindEntryIndex(int32_t number) const;
    // A used, well-formed entry of the controller's device table.
    bool EntryAt(int32_t index, transport::DeviceEntry* out) const;
    // Product-specific preparation rows of InitCamera, and the CCD power-down.
    void PrepareProduct();
    void PowerDownCcd();

    std::shared_ptr<transport::CDriver> driver_;
    CWaitClock* clock_;

    // Fields in the order of the engine's data model.
    std::unique_ptr<transport::CVexlorCy3Cam> controller_;
    std::array<uint8_t, kInfoBlockSize> infoBlock_{};
    std::unique_ptr<uint8_t[]> rawBuffer_;
    uint32_t rawCapacity_ = 0;
    int32_t acquisitionMode_ = 0;
    int32_t productId_ = product::kNone;
    uint32_t transferWidth_ = 0;
    int32_t appliedTriggerMode_ = -1;
    std::array<std::unique_ptr<uint8_t[]>, 4> frameRing_;
    int32_t ringWriteIndex_ = 0;
    int32_t ringReadIndex_ = 3;
    uint32_t frameSize_ = 0;
    int32_t transferFailed_ = 0;
    int32_t setupNeeded_ = 1;
    std::unique_ptr<CSensorBase> sensor_;
    uint32_t lastFrameCounter_ = 0;
    int32_t deviceNumber_ = 0;
    uint32_t dataTimeoutMs_ = kDefaultDataTimeoutMs;
    int32_t exposurePending_ = 0;
    uint32_t pendingExposure_ = 0;
    // The controller has selected a camera through Open.
    bool deviceSelected_ = false;
};

} // namespace vexlor
