// One virtual camera: the FX3 firmware's vendor requests, the I2C devices it
// relays to (FPGA register bank, auxiliary device, configuration ROM, sensor
// chip), the FPGA word space and the image stream, as the camera's kernel
// driver would see them.
//
// Everything of a camera is guarded by its one lock. Stream reads are
// completed by whichever thread waits for (or polls) a read of the camera,
// in submission order, so no extra thread runs per camera.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "sim/SimPersonality.h"
#include "sim/SimScene.h"
#include "transport/DriverSeam.h"

namespace vexlor::sim {

using SimClock = std::chrono::steady_clock;

// One finished request as the driver saw it.
struct LoggedRequest {
    uint32_t code = 0;
    transport::SingleTransfer record{}; // as sent (zero for calls without a record)
    std::array<uint8_t, 64> sent{};     // data sent (vendor data area, pipe address byte)
    uint32_t sentSize = 0;
    std::array<uint8_t, 64> reply{}; // data returned by a vendor request
    uint32_t replySize = 0;
    uint32_t length = 0; // stream reads: the length asked for
    bool ok = false;
    uint32_t bytesReturned = 0;
};

// A stream read in flight. The submitter owns it and keeps it (and the
// buffers it names) alive until the camera has let go of it.
struct PendingRead {
    uint8_t endpoint = 0;
    uint8_t* data = nullptr;
    uint32_t length = 0;
    transport::SingleTransfer* record = nullptr; // statuses are written back here
    uint32_t countBias = 0;                      // added to the byte count (buffered form: 38)
    uint32_t code = 0;
    transport::SingleTransfer sentRecord{};
    uint64_t generation = 0;
    SimClock::time_point notBefore{};
    bool queued = false;
    bool done = false;
    bool ok = false;
    uint32_t bytes = 0;
};

// The faults a test can inject.
struct Faults {
    uint32_t drop = 0;      // frames still to lose
    bool stall = false;     // deliver nothing
    uint32_t corrupt = 0;   // headers still to announce a wrong size
    uint32_t slowMs = 0;    // extra time per stream transfer
    uint32_t hotPixels = 0; // pixels stuck at full scale, at fixed places
};

class CSimCamera {
public:
    CSimCamera(const Personality& personality, int port, bool paced, bool motion);
    CSimCamera(const CSimCamera&) = delete;
    CSimCamera& operator=(const CSimCamera&) = delete;

    const Personality& Model() const { return personality_; }
    const std::string& Path() const { return path_; }

    // For a new handle: false while the camera is absent; else the plug
    // generation, which the handle presents with every call.
    bool Attach(uint64_t* generation);
    bool Present();

    // A synchronous I/O-control call (stream reads wait for their data).
    bool IoControl(uint64_t generation, uint32_t code, void* in, uint32_t inSize, void* out,
                   uint32_t outSize, uint32_t* bytesReturned);

    // Stream reads. Begin validates and queues (false with a Win32 error code
    // when the call fails at once); Wait completes what it can and waits
    // until the read is done or the deadline passes (nullopt: no limit);
    // Cancel takes a read that is not done out of the queue (the camera
    // writes nothing into it afterwards).
    bool BeginRead(uint64_t generation, uint32_t code, void* in, uint32_t inSize, void* out,
                   uint32_t outSize, PendingRead* read, uint32_t* error);
    bool WaitRead(PendingRead* read, std::optional<SimClock::time_point> deadline);
    void CancelRead(PendingRead* read);
    // Done, ok, byte count of a read, after completing what can be.
    bool PollRead(PendingRead* read, bool* ok, uint32_t* bytes);

    // Harness.
    bool Unplug();
    bool Replug();
    void Retire(); // the camera set was replaced: absent for good
    bool Trigger();
    int ReadFpgaRegister(int reg);
    int LastFrame(void* buffer, int size, int* width, int* height, int* bytesPerPixel);
    bool SetFault(const char* fault);
    void SetLinkSpeed(uint32_t code);
    void SetPacing(bool paced);
    std::vector<LoggedRequest> RequestLog();
    void ClearRequestLog();

private:
    using Lock = std::unique_lock<std::mutex>;

    void PowerUp(SimClock::time_point now);
    bool Usable(uint64_t generation) const { return plugged_ && generation == generation_; }

    // Requests (lock held).
    bool Vendor(const transport::SingleTransfer& r, uint8_t* data, uint32_t dataSize,
                uint32_t* moved);
    // One device on the I2C bus the firmware relays to.
    struct I2cDevice {
        uint8_t address; // 8-bit write address
        uint8_t addressBytes;
        uint8_t dataBytes;
        uint8_t step;    // register address increment per value
        uint16_t mask;   // register address wrap
        uint8_t pointer; // index into pointers_
        uint16_t (CSimCamera::*read)(uint16_t);
        void (CSimCamera::*write)(uint16_t, uint16_t);
    };
    const I2cDevice* FindDevice(uint8_t address) const;
    bool I2cWrite(uint8_t address, const uint8_t* data, uint32_t length);
    bool I2cRead(uint8_t address, uint8_t* data, uint32_t length);
    uint16_t ReadFpgaBank(uint16_t reg);
    void WriteFpgaBank(uint16_t reg, uint16_t value);
    uint16_t ReadAux(uint16_t reg);
    void WriteAux(uint16_t reg, uint16_t value);
    uint16_t ReadRom(uint16_t address);
    void WriteRom(uint16_t address, uint16_t value);
    uint16_t ReadSensorChip(uint16_t reg);
    void WriteFpga(uint8_t reg, uint16_t value);
    uint16_t ReadFpga(uint8_t reg);
    void WriteSensor(uint16_t reg, uint16_t value);
    uint16_t ReadSensor(uint16_t reg) const;
    void AbortEndpoint(uint8_t endpoint, uint32_t ntStatus, uint32_t usbdStatus);
    void FailAllReads(uint32_t ntStatus, uint32_t usbdStatus);

    // Stream (lock held).
    FrameGeometry Geometry() const;
    double ExposureMicroseconds() const;
    SceneLight Light() const;
    SimClock::duration FramePeriod() const;
    bool TriggerMode() const;
    void Advance(SimClock::time_point now);
    void Arm(SimClock::time_point now);
    void DropPartialFrame() { frameActive_ = false; }
    bool StartFrame(SimClock::time_point now, SimClock::time_point* wake);
    void Service(SimClock::time_point now, SimClock::time_point* wake);
    bool TryComplete(PendingRead& read, SimClock::time_point now, SimClock::time_point* wake);
    void Complete(PendingRead& read, bool ok, uint32_t bytes, uint32_t ntStatus,
                  uint32_t usbdStatus);
    void Log(const LoggedRequest& entry);

    const Personality& personality_;
    const int port_;
    const std::string path_;
    const bool motion_;
    const std::array<I2cDevice, 4> devices_;

    std::mutex mutex_;
    std::condition_variable changed_;

    bool plugged_ = true;
    bool retired_ = false;
    uint64_t generation_ = 1;
    bool paced_;
    uint32_t linkSpeed_ = transport::kDeviceSpeedSuper;
    Faults faults_;

    // Register state (reset at power-up, except the ROM).
    std::array<uint16_t, 256> fpga_{};
    std::array<uint8_t, 256> aux_{};
    std::vector<uint8_t> rom_;
    std::unordered_map<uint16_t, uint16_t> sensor_;
    std::array<uint16_t, 4> pointers_{}; // register address of each I2C device
    std::unordered_map<uint16_t, uint32_t> words_;
    uint8_t controlByte_ = 0;

    // Stream state.
    struct TriggeredFrame {
        uint64_t counter;
        SimClock::time_point due;
    };
    bool armed_ = false;
    uint64_t produced_ = 0;  // frames the sensor has made (FPGA register 8)
    uint64_t delivered_ = 0; // the newest frame taken for sending
    SimClock::time_point lastTick_{};
    SimClock::time_point powerUpTime_{};
    std::deque<TriggeredFrame> triggered_;
    bool frameActive_ = false;
    bool inHeader_ = false;
    size_t offset_ = 0; // within the current segment
    std::array<uint8_t, 64> header_{};
    FrameBytes image_;
    FrameGeometry imageGeometry_{};
    bool haveLastFrame_ = false;
    CSceneRenderer renderer_;

    std::deque<PendingRead*> pending_;
    std::deque<LoggedRequest> log_;
};

} // namespace vexlor::sim
