// CVexlorD3E7Base: the camera engine, one per library handle. It owns the
// controller (CVexlorCy3Cam) and the sensor driver chosen from the camera's
// USB product id; the sensor borrows the controller's CControllerBase side,
// so the sensor is always destroyed before the controller. The engine turns
// a caller's device number (the instance number within its product id) into
// an opened camera and offers the camera's operations as a table of virtual
// slots. Results are nonzero for success and 0 for failure unless a slot
// says otherwise; the engine reports no text.
//
// Slots are declared in table order: 0-19 below by hand, 20-167 from the
// table in engine/EngineSlots.h.
//
// One transfer thread per engine runs while a capture is going on
// (TransferEngine.cpp); it shares with the caller's threads the fields
// marked "shared" below, the two events and the frame ring, whose slots each
// have a lock (see docs/architecture.md).
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <tuple>
#include <type_traits>

#include "engine/EngineEvent.h"
#include "engine/EngineSlots.h"
#include "platform/Messages.h"
#include "platform/ThreadPriority.h"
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

// True when productId is one of the listed products.
inline bool IsOneOf(int32_t productId, std::span<const int32_t> products) {
    return std::find(products.begin(), products.end(), productId) != products.end();
}
inline bool IsOneOf(int32_t productId, std::initializer_list<int32_t> products) {
    return IsOneOf(productId, std::span<const int32_t>(products.begin(), products.size()));
}

class CVexlorD3E7Base {
public:
    static constexpr int32_t kMaxDevices = 32;
    static constexpr size_t kInfoBlockSize = 64;
    static constexpr uint32_t kDefaultDataTimeoutMs = 5000;
    static constexpr int32_t kRingSlots = 4;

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

    // ---- Slots 20-167: transfer, control and forwarding (EngineSlots.h). ----
    VEXLOR_ENGINE_SLOTS(VEXLOR_ENGINE_SLOT)

    // ---- Not slots. ----
    // The clock of every wait of the engine and of the sensors it builds.
    void SetWaitClock(CWaitClock& clock);
    CSensorBase* Sensor() const { return sensor_.get(); }
    transport::CVexlorCy3Cam* Controller() const { return controller_.get(); }
    bool SetupNeeded() const { return setupNeeded_ != 0; }
    const uint8_t* InfoBlock() const { return infoBlock_.data(); }
    uint32_t FrameSize() const { return frameSize_; }
    uint32_t RawCapacity() const { return rawCapacity_; }
    uint32_t DataTimeout() const { return dataTimeoutMs_.load(); }
    int32_t RingWriteIndex() const { return ringWriteIndex_.load(); }
    int32_t RingReadIndex() const { return ringReadIndex_.load(); }
    bool TransferThreadRunning() const { return threadRunning_.load() != 0; }

    // What the transfer thread has done, for diagnostics and benchmarks:
    // frames put into the ring since construction, the consecutive failures
    // of the current capture, the moment (steady clock, ns) the camera
    // finished sending the newest frame, and the priority the thread got.
    struct TransferStatistics {
        uint64_t frames;
        int32_t failures;
        int64_t lastFrameDoneNs;
        platform::ThreadPriorityGrant priority;
    };
    TransferStatistics Statistics() const;

protected:
    friend struct EnginePreparation;

    // ---- Forwarding to the sensor (the Pass, Value and Field forms). ----
    template <typename Result, typename... Params>
    struct CPassToSensor {
        CSensorBase* sensor;
        Result (CSensorBase::*op)(Params...);
        Result missing;
        template <typename... Args>
        Result operator()(Args... args) const {
            return sensor != nullptr ? (sensor->*op)(args...) : missing;
        }
    };
    template <typename... Params>
    struct CPassVoidToSensor {
        CSensorBase* sensor;
        void (CSensorBase::*op)(Params...);
        template <typename... Args>
        void operator()(Args... args) const {
            if (sensor != nullptr) {
                (sensor->*op)(args...);
            }
        }
    };
    template <typename... Params>
    struct CValueFromSensor {
        CSensorBase* sensor;
        int (CSensorBase::*op)(Params...);
        template <typename... Args>
        int operator()(Args... args) const {
            using Out = std::remove_pointer_t<
                std::tuple_element_t<sizeof...(Params) - 1, std::tuple<Params...>>>;
            if (sensor == nullptr) {
                return 0;
            }
            Out value{};
            (sensor->*op)(args..., &value);
            return static_cast<int>(value);
        }
    };
    template <typename Result, typename... Params>
    CPassToSensor<Result, Params...> PassToSensor(Result (CSensorBase::*op)(Params...),
                                                  Result missing) const {
        return {sensor_.get(), op, missing};
    }
    template <typename... Params>
    CPassVoidToSensor<Params...> PassToSensor(void (CSensorBase::*op)(Params...)) const {
        return {sensor_.get(), op};
    }
    template <typename... Params>
    CValueFromSensor<Params...> ValueFromSensor(int (CSensorBase::*op)(Params...)) const {
        return {sensor_.get(), op};
    }
    int SettingsField(int32_t SensorSettings::*field) const {
        return sensor_ != nullptr ? sensor_->Settings().*field : 0;
    }

    // ---- The transfer thread (TransferEngine.cpp). ----
    // The thread's body: the loop of the product's protocol, then the end.
    void TransferThreadMain();
    // Joins a transfer thread that has ended or been told to end; while it
    // has not signalled its end, keeps aborting the stream so that a read it
    // is blocked in returns at once.
    void JoinTransferThread();
    // Copies the frame in the raw buffer into a ring slot (snapshots).
    void CopyRawIntoSlot(int32_t slot);
    // Publishes the frame that has arrived in the slot at the write index:
    // advances the index and signals the frame event.
    void PublishFrame(int64_t doneNs);
    // A loop that gives up: clears the running mark, then signals the frame
    // event.
    void EndLoopAndSignal();
    // One failed frame of the header protocol: true when the loop ends.
    bool HeaderFailure(int32_t mode, int* failures);
    // Copies one ring slot out with the readout-orientation rules.
    int CopyFrameOut(uint8_t* buffer, uint32_t length, int32_t slot, int32_t orientation);
    // Creates the frame event if there is none (a fresh, unsignalled one).
    void OpenFrameEvent();
    // The geometry and framing registers of SetupTransfer.
    void WriteFramingRegisters(int32_t width, int32_t height);
    // The sensor's firmware version, read once and cached (0: unknown).
    uint16_t CachedFirmwareVersion();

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
    std::atomic<int32_t> acquisitionMode_{0}; // shared
    int32_t productId_ = product::kNone;
    uint32_t transferWidth_ = 0;
    int32_t appliedTriggerMode_ = -1;
    std::array<std::unique_ptr<uint8_t[]>, kRingSlots> frameRing_;
    std::atomic<int32_t> ringWriteIndex_{0}; // shared
    std::atomic<int32_t> ringReadIndex_{3};  // shared
    uint32_t frameSize_ = 0;
    std::atomic<int32_t> transferFailed_{0}; // shared
    CAutoResetEvent frameEvent_;
    std::atomic<bool> frameEventOpen_{false}; // created and not closed since (shared)
    int32_t setupNeeded_ = 1;
    std::unique_ptr<CSensorBase> sensor_;
    std::atomic<uint32_t> lastFrameCounter_{0}; // shared
    int32_t deviceNumber_ = 0;
    std::atomic<uint32_t> dataTimeoutMs_{kDefaultDataTimeoutMs}; // shared
    std::atomic<int32_t> exposurePending_{0};                    // shared
    std::atomic<uint32_t> pendingExposure_{0};                   // shared
    std::atomic<int32_t> threadRunning_{0};                      // shared
    std::thread thread_;
    CAutoResetEvent threadEnd_;
    // Set by the transfer thread as its very last step.
    std::atomic<bool> threadExited_{true};
    // The controller has selected a camera through Open.
    bool deviceSelected_ = false;

    // Geometry of the frames in the ring, fixed by SetupTransfer: the copy
    // out uses it, so a window changed since cannot make it read past a slot.
    int32_t frameWidth_ = 0;
    int32_t frameHeight_ = 0;
    int32_t frameBytesPerPixel_ = 1;
    // One lock per ring slot: held while the slot is written or copied out,
    // and (all four) while SetupTransfer replaces the buffers.
    std::array<std::mutex, kRingSlots> slotLocks_;
    // Start and stop of the transfer thread (recursive: trigger selection
    // stops and starts captures). Never taken by the transfer thread.
    std::recursive_mutex captureControlLock_;

    std::atomic<uint64_t> framesDone_{0};
    std::atomic<int32_t> failures_{0};
    std::atomic<int64_t> lastFrameDoneNs_{0};
    std::atomic<platform::ThreadPriorityGrant> priority_{platform::ThreadPriorityGrant::kUnchanged};
};

} // namespace vexlor
