/*
 * Plays a USB camera in memory: control requests read and change registers, and stream reads are
 * answered with rendered frames. BeginRead queues a caller's read, and WaitRead or PollRead runs
 * Service, which passes through TryComplete and StartFrame to Complete. No thread is started here,
 * so a queued read moves on only while some call waits or polls. Entry points lock mutex_, and the
 * register and stream helpers beneath them expect it to be held. Register writes, triggers and
 * faults change what the next frame looks like or when it is due, and notify changed_ where a
 * waiting reader must look again. Stream data flows only after the arm request.
 */
#include "sim/CSimCamera.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>

#include "platform/Messages.h"
#include "transport/InterfacePath.h"
#include "transport/RequestRecord.h"

namespace vexlor::sim {

using namespace transport;

namespace {

constexpr uint16_t kCypressVendorId = 0x04B4;
constexpr uint8_t kFpgaAddress = 0x40;
constexpr uint8_t kAuxAddress = 0x5A;
constexpr uint8_t kRomAddress = 0xA2;
constexpr size_t kRomSize = 65536;
constexpr uint32_t kI2cMaxLength = 64;
constexpr size_t kLogCapacity = 16384;
constexpr size_t kMaxTriggeredFrames = 4;    // frames the FPGA memory holds
constexpr uint32_t kCorruptExtra = 1u << 20; // a corrupt header announces 1 MiB too much
// Bulk throughput of the link, bytes per second.
constexpr double kSuperSpeedRate = 400e6;
constexpr double kHighSpeedRate = 40e6;

// FPGA bank registers with a meaning in the model.
constexpr uint8_t kRegFrameCounter = 0x08;
constexpr uint8_t kRegVersionLow = 0x10;
constexpr uint8_t kRegVersionHigh = 0x11;
constexpr uint8_t kRegReady = 0x16;
constexpr uint8_t kRegTrigger = 0x24;
constexpr uint8_t kRegBytesPerPixel = 0x3C;
constexpr uint8_t kRegStop = 0x68;
constexpr uint8_t kRegLatch = 0x6C;
constexpr uint8_t kRegCorrection = 0x90;
constexpr uint8_t kRegGain = 0x92;

void PutLe16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
// Works byte by byte, so the result does not depend on host byte order or alignment: 0x00012345 is
// stored as 45 23 01 00.
void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}
// The casts come before the shifts because a uint8_t would otherwise be promoted to int, and a top
// byte of 0x80 or more shifted by 24 does not fit in one.
uint32_t GetLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Parses "N" of "name:N" (decimal, at most 9 digits).
bool ParseCount(std::string_view text, uint32_t* value) {
    // Nine digits at most give 999999999, which fits in uint32_t, so the loop below needs no
    // overflow check. The output is written only on success.
    if (text.empty() || text.size() > 9) {
        return false;
    }
    uint32_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    *value = v;
    return true;
}

} // namespace

// Each row of devices_ tells I2cWrite and I2cRead how to cut a transfer into values. The pointer
// column is an index into pointers_, so each device keeps its own register address between
// transfers. After every value the pointer moves by step and is masked, so the two byte-addressed
// banks wrap from 0xFF to 0 and the ROM from 0xFFFF to 0.
CSimCamera::CSimCamera(const Personality& personality, int port, bool paced, bool motion)
    : personality_(personality), port_(port),
      path_(FormatInterfacePath(kCypressVendorId, personality.productId,
                                "vsim-" + std::to_string(port), platform::kCameraInterfaceClass)),
      motion_(motion),
      devices_{{
          // address, address bytes, value bytes, step, wrap, pointer, read, write
          {kFpgaAddress, 1, 2, 1, 0xFF, 0, &CSimCamera::ReadFpgaBank, &CSimCamera::WriteFpgaBank},
          {kAuxAddress, 1, 1, 1, 0xFF, 1, &CSimCamera::ReadAux, &CSimCamera::WriteAux},
          {kRomAddress, 2, 1, 1, 0xFFFF, 2, &CSimCamera::ReadRom, &CSimCamera::WriteRom},
          // 16-bit registers at 16-bit addresses step by two addresses.
          {personality.sensorAddress, personality.sensorAddressBytes, personality.sensorDataBytes,
           static_cast<uint8_t>(
               personality.sensorAddressBytes == 2 && personality.sensorDataBytes == 2 ? 2 : 1),
           0xFFFF, 3, &CSimCamera::ReadSensorChip, &CSimCamera::WriteSensor},
      }},
      paced_(paced), rom_(kRomSize, 0xFF) {
    PowerUp(SimClock::now());
}

// Also run by Replug, so only what a power cycle loses is reset here. The ROM contents, faults,
// link speed, pacing and request log keep their values. inHeader_ and offset_ need no reset, since
// StartFrame sets both before a frame is read.
void CSimCamera::PowerUp(SimClock::time_point now) {
    fpga_.fill(0);
    // Stored straight into the array because WriteFpga ignores the read-only registers, and their
    // power-up values would be lost on that path.
    for (const RegisterValue& r : personality_.fpgaPowerUp) {
        fpga_[r.address & 0xFF] = r.value;
    }
    aux_.fill(0);
    pointers_.fill(0);
    sensor_.clear();
    for (const RegisterValue& r : personality_.sensorPowerUp) {
        sensor_[r.address] = r.value;
    }
    words_.clear();
    controlByte_ = 0;
    armed_ = false;
    produced_ = 0;
    delivered_ = 0;
    lastTick_ = now;
    // Zero point of the microsecond time stamps that StartFrame puts in the frame header.
    powerUpTime_ = now;
    triggered_.clear();
    frameActive_ = false;
    image_.reset();
    haveLastFrame_ = false;
}

// The caller passes the generation back with its later requests. Unplug and Retire raise
// generation_, which sets requests from an earlier plugging apart from current ones.
bool CSimCamera::Attach(uint64_t* generation) {
    Lock lock(mutex_);
    if (!plugged_) {
        return false;
    }
    *generation = generation_;
    return true;
}

bool CSimCamera::Present() {
    Lock lock(mutex_);
    return plugged_;
}

// ---------------------------------------------------------------------------
// I/O-control calls

bool CSimCamera::IoControl(uint64_t generation, uint32_t code, void* in, uint32_t inSize, void* out,
                           uint32_t outSize, uint32_t* bytesReturned) {
    // Stream reads branch off before the lock below, because BeginRead, WaitRead and CancelRead
    // each take the mutex themselves and WaitRead may block for a long time.
    if (IsStreamTransferCode(code)) {
        PendingRead read;
        uint32_t error = 0;
        if (!BeginRead(generation, code, in, inSize, out, outSize, &read, &error)) {
            return false;
        }
        // A synchronous read waits for the record's time-out (seconds), or
        // without limit when it is 0, as the driver does.
        std::optional<SimClock::time_point> deadline;
        if (read.sentRecord.timeout != 0) {
            deadline = SimClock::now() + std::chrono::seconds(read.sentRecord.timeout);
        }
        // The queue holds a pointer to the local variable read, so it must be out of pending_
        // before this function returns. Another thread may finish the read between the two calls;
        // CancelRead then finds it no longer queued and leaves its result alone.
        if (!WaitRead(&read, deadline)) {
            CancelRead(&read);
        }
        if (bytesReturned != nullptr) {
            *bytesReturned = read.bytes;
        }
        return read.done && read.ok;
    }

    Lock lock(mutex_);
    LoggedRequest entry;
    entry.code = code;
    uint32_t count = 0;
    bool ok = false;
    auto* outBytes = static_cast<uint8_t*>(out);
    if (!Usable(generation)) {
        ok = false;
    } else if (code == kIoctlSendEp0ControlTransfer) {
        ControlRequest request;
        if (DecodeControlRequest(in, inSize, out, outSize, &request)) {
            entry.record = request.record;
            // Vendor works on this copy and not on the caller's buffer, so request.length must be
            // at most 64.
            std::array<uint8_t, 64> data{};
            std::memcpy(data.data(), request.data, request.length);
            if (!request.deviceToHost) {
                entry.sent = data;
                entry.sentSize = request.length;
            }
            uint32_t moved = 0;
            ok = Vendor(request.record, data.data(), request.length, &moved);
            count = FinishControlRequest(request, ok, data.data(), moved);
            if (ok && request.deviceToHost) {
                entry.reply = data;
                entry.replySize = moved;
            }
        }
    } else if (code == kIoctlAbortPipe || code == kIoctlResetPipe) {
        uint8_t endpoint = 0;
        if (DecodePipeRequest(in, inSize, &endpoint)) {
            entry.sent[0] = endpoint;
            entry.sentSize = 1;
            ok = endpoint == 0x81 || endpoint == 0x83;
            // An abort fails the queued reads but leaves a half-read frame in place, so the next
            // read goes on at the same offset. Only a reset of the stream endpoint throws the rest
            // of that frame away.
            if (ok && code == kIoctlAbortPipe) {
                AbortEndpoint(endpoint, kNtStatusCancelled, kUsbdStatusCanceled);
            } else if (ok && endpoint == personality_.streamEndpoint) {
                DropPartialFrame(); // the pipe starts again at a frame boundary
            }
        }
    } else if (code == kIoctlResetParentPort) {
        // The registers and the generation survive a port reset, so the handle stays usable, but
        // the stream has to be armed again before data flows.
        FailAllReads(kNtStatusCancelled, kUsbdStatusCanceled);
        armed_ = false;
        DropPartialFrame();
        ok = true;
    } else if (code == kIoctlGetDeviceSpeed) {
        if (out != nullptr && outSize >= 4) {
            PutLe32(outBytes, linkSpeed_);
            count = 4;
            ok = true;
        }
    }
    entry.ok = ok;
    entry.bytesReturned = count;
    Log(entry);
    if (bytesReturned != nullptr) {
        *bytesReturned = count;
    }
    // The request may have armed the stream or changed the frame period, so sleeping readers must
    // run Service again and work out a new wake time.
    changed_.notify_all();
    return ok;
}

// Runs one vendor request on data, which holds the bytes sent or receives the answer. The byte
// count goes out through reply, which caps it at dataSize: reply(64) with a 16-byte buffer reports
// 16. A failing request leaves moved untouched.
bool CSimCamera::Vendor(const SingleTransfer& r, uint8_t* data, uint32_t dataSize,
                        uint32_t* moved) {
    const bool in = (r.bmRequestType & 0x80) != 0;
    // Bits 5 and 6 hold the request type, and 2 means vendor. For 0xC0 the shift gives 6 and the
    // mask 2, so it passes; a standard request such as 0x80 gives 0 and fails.
    if (((r.bmRequestType >> 5) & 3) != 2) {
        return false; // only vendor requests are served
    }
    auto reply = [&](uint32_t n) {
        *moved = std::min(n, dataSize);
        return true;
    };
    const SimClock::time_point now = SimClock::now();
    switch (r.bRequest) {
    case 0xC0: // reset the stream
        if (in) {
            return false;
        }
        armed_ = false;
        DropPartialFrame();
        return reply(dataSize);
    case 0xC2: // arm the stream endpoint
        if (in) {
            return false;
        }
        Arm(now);
        return reply(dataSize);
    case 0xCC: // endpoint command
        return !in && reply(dataSize);
    case 0x3C:
        if (in || dataSize < 1) {
            return false;
        }
        controlByte_ = data[0];
        return reply(dataSize);
    case 0x3D:
        if (!in) {
            return false;
        }
        data[0] = controlByte_;
        return reply(1);
    case 0xB0:
    case 0xB1: {
        if (!in) {
            return false;
        }
        std::memset(data, 0, dataSize);
        // Built at full size first, so that a short request simply gets the front part. For 0xB0
        // the model name fills bytes 0 to 15, without a terminator if it is 16 long, the serial
        // starts at 16 and the firmware version at 24.
        std::array<uint8_t, 64> block{};
        if (r.bRequest == 0xB0) {
            std::memcpy(block.data(), personality_.model,
                        std::min<size_t>(std::strlen(personality_.model), 16));
            PutLe32(block.data() + 16, 0x56530000u + static_cast<uint32_t>(port_)); // serial
            PutLe16(block.data() + 24, personality_.firmwareVersion);
        } else {
            std::string text = "VSIM port " + std::to_string(port_);
            // The limit of 63 keeps the last byte of the block zero, so the text is terminated
            // whatever its length.
            std::memcpy(block.data(), text.data(), std::min<size_t>(text.size(), 63));
        }
        std::memcpy(data, block.data(), std::min<size_t>(dataSize, block.size()));
        return reply(64);
    }
    case 0xC3: // ready flag
        if (!in) {
            return false;
        }
        std::memset(data, 0, dataSize);
        data[0] = 1;
        return reply(64);
    case 0x30:
        // wValue is the number of I2C bytes and wIndex the device address with its read bit.
        // Checking wValue against dataSize keeps the I2C helpers inside the buffer.
        if (in || r.wValue > kI2cMaxLength || r.wValue > dataSize || r.wIndex > 0xFF) {
            return false;
        }
        return I2cWrite(static_cast<uint8_t>(r.wIndex), data, r.wValue) && reply(dataSize);
    case 0x31:
        if (!in || r.wValue > kI2cMaxLength || r.wValue > dataSize || r.wIndex > 0xFF) {
            return false;
        }
        return I2cRead(static_cast<uint8_t>(r.wIndex), data, r.wValue) && reply(r.wValue);
    case 0xD0: {
        if (in || dataSize < 4 || r.wValue > 1) {
            return false;
        }
        // wValue supplies bit 15 and wIndex the lower 15 bits. With wValue 1 and wIndex 0x0012 the
        // word is stored at 0x8012, and request 0xD1 reads it back with wIndex 0x8012.
        auto address = static_cast<uint16_t>((r.wValue << 15) | (r.wIndex & 0x7FFF));
        words_[address] = GetLe32(data);
        return reply(dataSize);
    }
    case 0xD1: {
        if (!in) {
            return false;
        }
        auto it = words_.find(r.wIndex);
        std::memset(data, 0, dataSize);
        if (dataSize >= 4) {
            // A word that was never written reads as 0, and the lookup does not add it to the map.
            PutLe32(data, it == words_.end() ? 0 : it->second);
        }
        return reply(64);
    }
    case 0x3E: // sensor register write: address, value, each high byte first
        if (in || dataSize < 4) {
            return false;
        }
        // The bytes 30 12 01 F4 write 0x01F4 to register 0x3012. Request 0x3F returns the same
        // value low byte first, as F4 01, so the two directions differ in byte order.
        WriteSensor(static_cast<uint16_t>(data[0] << 8 | data[1]),
                    static_cast<uint16_t>(data[2] << 8 | data[3]));
        return reply(dataSize);
    case 0x3F:
        if (!in || dataSize < 2) {
            return false;
        }
        PutLe16(data, ReadSensor(r.wValue));
        return reply(2);
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------
// I2C devices. Each takes a register address (one or two bytes, high byte
// first) and then values (one or two bytes, high byte first) for that
// register and the ones after it; a read continues at the last address. An
// address nobody answers, a write to a read address or the reverse, and a
// transfer that is not whole values are not acknowledged: the request fails.

const CSimCamera::I2cDevice* CSimCamera::FindDevice(uint8_t address) const {
    for (const I2cDevice& d : devices_) {
        if (d.address == address && (d.address != kFpgaAddress || personality_.fpgaBank)) {
            return &d;
        }
    }
    return nullptr;
}

// Write addresses are even. The leading bytes set the device's pointer and the rest are stored
// from there: 01 00 AA BB sent to the ROM puts AA at 0x0100 and BB at 0x0101, and leaves the
// pointer at 0x0102. Sending just the address bytes stores nothing and selects where the next read
// starts.
bool CSimCamera::I2cWrite(uint8_t address, const uint8_t* data, uint32_t length) {
    const I2cDevice* d = (address & 1) == 0 ? FindDevice(address) : nullptr;
    if (d == nullptr) {
        return false;
    }
    if (length == 0) {
        return true; // an address probe
    }
    // Checked before the pointer is touched, so a rejected transfer changes nothing. The first
    // test also keeps the unsigned subtraction from wrapping.
    if (length < d->addressBytes || (length - d->addressBytes) % d->dataBytes != 0) {
        return false;
    }
    uint16_t& pointer = pointers_[d->pointer];
    pointer = d->addressBytes == 2 ? static_cast<uint16_t>(data[0] << 8 | data[1]) : data[0];
    for (uint32_t i = d->addressBytes; i < length; i += d->dataBytes) {
        uint16_t v =
            d->dataBytes == 2 ? static_cast<uint16_t>(data[i] << 8 | data[i + 1]) : data[i];
        (this->*(d->write))(pointer, v);
        pointer = static_cast<uint16_t>((pointer + d->step) & d->mask);
    }
    return true;
}

// Read addresses are odd, and clearing bit 0 gives the table address: 0xA3 finds the device at
// 0xA2. Reading starts at the pointer left by the last I2C transfer to that device and moves it
// on, so consecutive reads return consecutive registers.
bool CSimCamera::I2cRead(uint8_t address, uint8_t* data, uint32_t length) {
    const I2cDevice* d =
        (address & 1) != 0 ? FindDevice(static_cast<uint8_t>(address & 0xFE)) : nullptr;
    if (d == nullptr) {
        return false;
    }
    uint16_t& pointer = pointers_[d->pointer];
    for (uint32_t i = 0; i < length; i += d->dataBytes) {
        uint16_t v = (this->*(d->read))(pointer);
        if (d->dataBytes == 2) {
            data[i] = static_cast<uint8_t>(v >> 8);
            // With an odd length the last value has room only for its high byte; without this test
            // the low byte would land past the requested length.
            if (i + 1 < length) {
                data[i + 1] = static_cast<uint8_t>(v);
            }
        } else {
            data[i] = static_cast<uint8_t>(v);
        }
        pointer = static_cast<uint16_t>((pointer + d->step) & d->mask);
    }
    return true;
}

uint16_t CSimCamera::ReadAux(uint16_t reg) {
    return aux_[reg & 0xFF];
}
void CSimCamera::WriteAux(uint16_t reg, uint16_t value) {
    aux_[reg & 0xFF] = static_cast<uint8_t>(value);
}
uint16_t CSimCamera::ReadRom(uint16_t address) {
    // A 16-bit address is always below kRomSize, 65536, so the index needs no range check.
    return rom_[address];
}
void CSimCamera::WriteRom(uint16_t address, uint16_t value) {
    rom_[address] = static_cast<uint8_t>(value);
}
uint16_t CSimCamera::ReadFpgaBank(uint16_t reg) {
    return ReadFpga(static_cast<uint8_t>(reg));
}
void CSimCamera::WriteFpgaBank(uint16_t reg, uint16_t value) {
    WriteFpga(static_cast<uint8_t>(reg), value);
}
uint16_t CSimCamera::ReadSensorChip(uint16_t reg) {
    return ReadSensor(reg);
}

// Frames already made must be counted with the old settings, so Advance runs before a new value is
// stored. In the opposite order, a longer exposure would stretch time that has already passed and
// frames would go missing from the count.
void CSimCamera::WriteFpga(uint8_t reg, uint16_t value) {
    const SimClock::time_point now = SimClock::now();
    switch (reg) {
    case kRegFrameCounter:
    case kRegVersionLow:
    case kRegVersionHigh:
    case kRegReady:
        return; // read-only
    case kRegTrigger: {
        Advance(now);
        const bool wasTriggered = TriggerMode();
        fpga_[reg] = value;
        // Only a real change of mode starts afresh: queued triggers go, the frame clock restarts,
        // and frames made in the old mode count as delivered. Writing a value that keeps the mode
        // leaves the queue alone.
        if (wasTriggered != TriggerMode()) {
            triggered_.clear();
            lastTick_ = now;
            delivered_ = produced_;
        }
        return;
    }
    case kRegLatch:
    case kRegStop:
        fpga_[reg] = value;
        if (value != 0) {
            DropPartialFrame(); // the FPGA restarts its frame output
        }
        return;
    default:
        Advance(now); // exposure and geometry changes take effect from now
        fpga_[reg] = value;
        return;
    }
}

// The counter register is computed from produced_ and not taken from the array. It shows the low 8
// bits, so after 300 frames it reads 44.
uint16_t CSimCamera::ReadFpga(uint8_t reg) {
    if (reg == kRegFrameCounter) {
        Advance(SimClock::now());
        return static_cast<uint16_t>(produced_ & 0xFF);
    }
    return fpga_[reg];
}

void CSimCamera::WriteSensor(uint16_t reg, uint16_t value) {
    if (reg == 0x0000) {
        return; // chip id
    }
    Advance(SimClock::now());
    sensor_[reg] = value;
}

// A register that neither the power-up list nor a write has set reads as 0.
uint16_t CSimCamera::ReadSensor(uint16_t reg) const {
    auto it = sensor_.find(reg);
    return it == sensor_.end() ? 0 : it->second;
}

// ---------------------------------------------------------------------------
// The stream

FrameGeometry CSimCamera::Geometry() const {
    FrameGeometry g;
    auto pair = [&](uint8_t low, uint8_t high) {
        return static_cast<int32_t>((fpga_[low] & 0xFF) | (fpga_[high] & 0xFF) << 8);
    };
    switch (personality_.geometry) {
    case GeometrySource::kFpgaNarrow:
        g.width = pair(0x44, 0x45);
        g.height = pair(0x40, 0x41);
        g.bytesPerPixel = (fpga_[kRegBytesPerPixel] & 0xFF) == 2 ? 2 : 1;
        break;
    case GeometrySource::kFpgaWide:
        g.width = pair(0x9C, 0x9D);
        g.height = pair(0x9A, 0x9B);
        g.bytesPerPixel = (fpga_[kRegBytesPerPixel] & 0xFF) == 2 ? 2 : 1;
        break;
    case GeometrySource::kSensorSmia:
        g.width = ReadSensor(0x034C);
        g.height = ReadSensor(0x034E);
        g.bytesPerPixel = controlByte_ == 1 ? 2 : 1;
        break;
    }
    // Registers can hold zero or too large a size. The clamp keeps a picture at least 1 by 1, so
    // that a frame has data to send, and no larger than the personality allows.
    g.width = std::clamp(g.width, 1, personality_.maxWidth);
    g.height = std::clamp(g.height, 1, personality_.maxHeight);
    return g;
}

// The result is in microseconds. The FPGA form joins three registers into a 24-bit count: 6250
// gives 6250 / 6.25 + 1 = 1001. The sensor form multiplies a number of lines by the time per line.
double CSimCamera::ExposureMicroseconds() const {
    if (personality_.exposure == ExposureSource::kFpgaClock) {
        uint32_t raw =
            (fpga_[0xE2] & 0xFFu) | (fpga_[0xE3] & 0xFFu) << 8 | (fpga_[0xE4] & 0xFFu) << 16;
        return raw / 6.25 + 1.0;
    }
    return ReadSensor(personality_.exposureRegister) * personality_.lineMicroseconds;
}

SceneLight CSimCamera::Light() const {
    uint32_t code =
        personality_.gainInFpga ? (fpga_[kRegGain] & 0xFFu) : ReadSensor(personality_.gainRegister);
    code &= personality_.gainMask;
    // The factor is 1.0 when the gain code equals unityGain and the exposure equals the reference,
    // so neither of those personality values may be zero. Quantising drops anything finer than
    // 1/65536: 1.50001 becomes 98304 / 65536 = 1.5.
    SceneLight light;
    light.factor = (static_cast<double>(code) / personality_.unityGain) *
                   (ExposureMicroseconds() / personality_.referenceExposureUs);
    // Quantise, so that a frame of unchanged settings reuses the last picture.
    light.factor = static_cast<double>(static_cast<int64_t>(light.factor * 65536.0)) / 65536.0;
    light.correction = !personality_.fpgaBank || (fpga_[kRegCorrection] & 0xFF) == 15;
    light.bayer = personality_.bayer;
    return light;
}

// A frame takes its exposure plus the time its bytes need on the link. A 1920 by 1080 picture with
// one byte per pixel has 2073600 bytes, which is 51.84 ms at the high-speed rate, so a 10 ms
// exposure gives a period of 61.84 ms.
SimClock::duration CSimCamera::FramePeriod() const {
    const double rate = linkSpeed_ == kDeviceSpeedSuper ? kSuperSpeedRate : kHighSpeedRate;
    const double us = ExposureMicroseconds() + static_cast<double>(Geometry().Bytes()) / rate * 1e6;
    auto period = std::chrono::duration_cast<SimClock::duration>(
        std::chrono::duration<double, std::micro>(us));
    // Advance divides by the period, so it must never round down to zero.
    return std::max<SimClock::duration>(period, std::chrono::microseconds(1));
}

bool CSimCamera::TriggerMode() const {
    return personality_.fpgaBank && (fpga_[kRegTrigger] & 0x03) != 0;
}

// Counts the frames a free-running, paced sensor has made up to now.
void CSimCamera::Advance(SimClock::time_point now) {
    // In the other modes frames are counted elsewhere: by Trigger in trigger mode, and by
    // StartFrame when the camera is not paced.
    if (!paced_ || TriggerMode() || now <= lastTick_) {
        return;
    }
    const SimClock::duration period = FramePeriod();
    const auto n = static_cast<uint64_t>((now - lastTick_) / period);
    produced_ += n;
    // Moves on by whole periods and not to now, so the remainder counts towards the next frame.
    // With a 10 ms period and 37 ms gone, three frames are added and 7 ms carry over.
    lastTick_ += period * static_cast<SimClock::rep>(n);
}

// Arming a stream that is already armed drops the half-read frame but does not skip finished
// frames that are still undelivered.
void CSimCamera::Arm(SimClock::time_point now) {
    DropPartialFrame();
    if (!armed_) {
        Advance(now);
        delivered_ = produced_; // frames made while nobody listened are gone
        armed_ = true;
    }
}

// Picks the next frame, renders it and fills its header. On false no frame is ready: wake is
// lowered if the time of the next one is known, and left alone if only a new trigger can help.
bool CSimCamera::StartFrame(SimClock::time_point now, SimClock::time_point* wake) {
    while (true) {
        uint64_t counter = 0;
        SimClock::time_point made = now; // when the sensor finished the frame
        if (TriggerMode()) {
            if (triggered_.empty()) {
                return false;
            }
            if (triggered_.front().due > now) {
                *wake = std::min(*wake, triggered_.front().due);
                return false;
            }
            counter = triggered_.front().counter;
            made = triggered_.front().due;
            triggered_.pop_front();
        } else if (paced_) {
            Advance(now);
            if (produced_ <= delivered_) {
                *wake = std::min(*wake, lastTick_ + FramePeriod());
                return false;
            }
            // Takes the newest frame and skips those in between. With produced_ at 7 and
            // delivered_ at 4, frame 7 is sent and 5 and 6 are lost, which the host sees as a gap
            // in the header counter.
            counter = produced_;
            made = lastTick_;
        } else {
            counter = ++produced_;
        }
        // SetPacing can lift delivered_ above the counters of triggered frames still in the queue,
        // and the maximum keeps it from going back.
        delivered_ = std::max(delivered_, counter);
        // A dropped frame uses up its counter. After frame 10 a drop count of 2 loses 11 and 12,
        // and 13 is the next to arrive.
        if (faults_.drop > 0) {
            --faults_.drop; // this frame never arrives
            continue;
        }
        const FrameGeometry g = Geometry();
        image_.reset(); // lets the renderer reuse its buffer
        image_ = renderer_.Render(g, Light(), counter, motion_, faults_.hotPixels);
        imageGeometry_ = g;
        haveLastFrame_ = true;
        auto bytes = static_cast<uint32_t>(g.Bytes());
        uint32_t announced = bytes;
        if (faults_.corrupt > 0) {
            --faults_.corrupt;
            // Only the size field in the header is falsified; the image that follows keeps its
            // true length.
            announced = bytes + kCorruptExtra;
        }
        header_.fill(0);
        PutLe16(header_.data() + 0, static_cast<uint32_t>(g.width));
        PutLe16(header_.data() + 2, static_cast<uint32_t>(g.height));
        header_[4] = static_cast<uint8_t>(g.bytesPerPixel);
        PutLe32(header_.data() + 16, announced);
        PutLe32(header_.data() + 32, static_cast<uint32_t>(counter));
        auto micros =
            std::chrono::duration_cast<std::chrono::microseconds>(made - powerUpTime_).count();
        PutLe32(header_.data() + 40, static_cast<uint32_t>(micros));
        PutLe32(header_.data() + 44, static_cast<uint32_t>(static_cast<uint64_t>(micros) >> 32));
        frameActive_ = true;
        // Only a stream on endpoint 0x81 sends the header first; otherwise the first read gets
        // image data straight away.
        inHeader_ = personality_.streamEndpoint == 0x81;
        offset_ = 0;
        return true;
    }
}

// Returns true once the read is finished, whether it succeeded or failed, and Service then removes
// it. A dead generation is tested first, so neither the slow fault nor a stalled stream can hold
// back the disconnect error.
bool CSimCamera::TryComplete(PendingRead& r, SimClock::time_point now, SimClock::time_point* wake) {
    if (!Usable(r.generation)) {
        Complete(r, false, 0, kNtStatusDeviceNotConnected, kUsbdStatusDeviceGone);
        return true;
    }
    if (now < r.notBefore) {
        *wake = std::min(*wake, r.notBefore);
        return false;
    }
    if (r.length == 0) {
        Complete(r, true, 0, 0, 0);
        return true;
    }
    // The read stays queued with no wake time. It takes a change such as arming, clearing the
    // fault or an abort to move it on.
    if (r.endpoint != personality_.streamEndpoint || !armed_ || faults_.stall) {
        return false;
    }
    if (!frameActive_ && !StartFrame(now, wake)) {
        return false;
    }
    // A transfer ends at the end of the header and at the end of the image,
    // as a short packet ends a bulk transfer.
    const uint8_t* source = inHeader_ ? header_.data() : image_->data();
    const size_t segment = inHeader_ ? header_.size() : image_->size();
    const size_t n = std::min<size_t>(r.length, segment - offset_);
    std::memcpy(r.data, source + offset_, n);
    // The offset lives in the camera and not in the read, so one frame can span several reads: an
    // image of 1000 bytes read 400 at a time gives 400, 400 and 200.
    offset_ += n;
    if (offset_ == segment) {
        offset_ = 0;
        if (inHeader_) {
            inHeader_ = false;
        } else {
            frameActive_ = false;
        }
    }
    Complete(r, true, static_cast<uint32_t>(n), 0, 0);
    return true;
}

void CSimCamera::Service(SimClock::time_point now, SimClock::time_point* wake) {
    // Reads complete in submission order per endpoint: once the head read of
    // an endpoint waits, the later ones of that endpoint wait too.
    bool blocked81 = false;
    bool blocked83 = false;
    for (auto it = pending_.begin(); it != pending_.end();) {
        PendingRead& r = **it;
        bool& blocked = r.endpoint == 0x81 ? blocked81 : blocked83;
        // TryComplete also lowers wake to the earliest time at which a waiting read may go on, so
        // one pass gives the caller its sleeping time for both endpoints.
        if (!blocked && TryComplete(r, now, wake)) {
            it = pending_.erase(it);
            continue;
        }
        blocked = true;
        ++it;
    }
}

// Every queued read ends here, which sets its result, the status in the caller's record and the
// log entry. It does not touch pending_, so the caller must take the read out of the queue.
// countBias is added only on success, so a failed read reports 0 bytes.
void CSimCamera::Complete(PendingRead& r, bool ok, uint32_t bytes, uint32_t ntStatus,
                          uint32_t usbdStatus) {
    r.done = true;
    r.queued = false;
    r.ok = ok;
    r.bytes = bytes + (ok ? r.countBias : 0);
    if (r.record != nullptr) {
        r.record->ntStatus = ntStatus;
        r.record->usbdStatus = usbdStatus;
    }
    LoggedRequest entry;
    entry.code = r.code;
    entry.record = r.sentRecord;
    entry.length = r.length;
    entry.ok = ok;
    entry.bytesReturned = r.bytes;
    Log(entry);
}

void CSimCamera::AbortEndpoint(uint8_t endpoint, uint32_t ntStatus, uint32_t usbdStatus) {
    for (auto it = pending_.begin(); it != pending_.end();) {
        if ((*it)->endpoint == endpoint) {
            Complete(**it, false, 0, ntStatus, usbdStatus);
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
    changed_.notify_all();
}

// The queue is emptied after the loop, which is possible because Complete leaves pending_
// unchanged.
void CSimCamera::FailAllReads(uint32_t ntStatus, uint32_t usbdStatus) {
    for (PendingRead* r : pending_) {
        Complete(*r, false, 0, ntStatus, usbdStatus);
    }
    pending_.clear();
    changed_.notify_all();
}

// Queues the caller's PendingRead by pointer, so the object must stay in place until it is done or
// cancelled, and must not be queued already because it is reset here. No data moves yet; that
// takes a later WaitRead or PollRead.
bool CSimCamera::BeginRead(uint64_t generation, uint32_t code, void* in, uint32_t inSize, void* out,
                           uint32_t outSize, PendingRead* read, uint32_t* error) {
    Lock lock(mutex_);
    *read = PendingRead{};
    read->code = code;
    read->generation = generation;
    if (!Usable(generation)) {
        *error = kErrorDeviceNotConnected;
        return false;
    }
    auto fail = [&](uint32_t e) {
        *error = e;
        LoggedRequest entry;
        entry.code = code;
        entry.record = read->sentRecord;
        Log(entry);
        return false;
    };
    StreamRequest request;
    if (!DecodeStreamRequest(code, in, inSize, out, outSize, &request)) {
        // The request could not be decoded, but if enough input is there its raw record is kept
        // for the log entry.
        if (in != nullptr && inSize >= kSingleTransferSize) {
            std::memcpy(&read->sentRecord, in, sizeof(SingleTransfer));
        }
        return fail(kErrorInvalidParameter);
    }
    read->sentRecord = request.sent;
    read->endpoint = request.endpoint;
    read->data = request.data;
    read->length = request.length;
    read->record = request.record;
    read->countBias = request.countBias;
    if (read->endpoint != 0x81 && read->endpoint != 0x83) {
        return fail(kErrorInvalidParameter); // no such IN endpoint
    }
    // The delay is fixed when the read is queued, so changing the slow fault later does not affect
    // this read.
    read->notBefore = SimClock::now() + std::chrono::milliseconds(faults_.slowMs);
    read->queued = true;
    pending_.push_back(read);
    return true;
}

// On false the deadline has passed and the read is still queued, so the caller must follow with
// CancelRead. Service runs before the deadline test, so a read that can finish right at the
// deadline still succeeds.
bool CSimCamera::WaitRead(PendingRead* read, std::optional<SimClock::time_point> deadline) {
    Lock lock(mutex_);
    while (true) {
        SimClock::time_point now = SimClock::now();
        SimClock::time_point wake = SimClock::time_point::max();
        Service(now, &wake);
        if (read->done) {
            return true;
        }
        if (deadline && now >= *deadline) {
            return false;
        }
        if (deadline) {
            wake = std::min(wake, *deadline);
        }
        // No queued read has a known time to go on, so only a notification can help; with a wake
        // time the thread also gets up by itself when a frame is due.
        if (wake == SimClock::time_point::max()) {
            changed_.wait(lock);
        } else {
            changed_.wait_until(lock, wake);
        }
    }
}

void CSimCamera::CancelRead(PendingRead* read) {
    Lock lock(mutex_);
    // A read that has finished in the meantime keeps its result. While queued is true the read is
    // in pending_, so the search below always finds it.
    if (read->queued) {
        pending_.erase(std::find(pending_.begin(), pending_.end(), read));
        Complete(*read, false, 0, kNtStatusCancelled, kUsbdStatusCanceled);
    }
}

// Serves the queue once without waiting for a frame. The values in ok and bytes mean something
// only when the result is true.
bool CSimCamera::PollRead(PendingRead* read, bool* ok, uint32_t* bytes) {
    Lock lock(mutex_);
    SimClock::time_point wake = SimClock::time_point::max();
    Service(SimClock::now(), &wake);
    *ok = read->ok;
    *bytes = read->bytes;
    return read->done;
}

void CSimCamera::Log(const LoggedRequest& entry) {
    // A full log loses its oldest entry, so it holds the latest 16384 requests.
    if (log_.size() == kLogCapacity) {
        log_.pop_front();
    }
    log_.push_back(entry);
}

// ---------------------------------------------------------------------------
// Harness

bool CSimCamera::Unplug() {
    {
        Lock lock(mutex_);
        if (!plugged_) {
            return false;
        }
        plugged_ = false;
        ++generation_; // every handle of this plugging is dead
        FailAllReads(kNtStatusDeviceNotConnected, kUsbdStatusDeviceGone);
    }
    // Sent after the lock is released, so a listener that answers with Attach or Present does not
    // find the mutex held by this call.
    platform::BroadcastDeviceChange(platform::kDbtDeviceRemoveComplete,
                                    platform::kCameraInterfaceClass);
    return true;
}

bool CSimCamera::Replug() {
    {
        Lock lock(mutex_);
        // A retired camera stays away for good. generation_ needs no change here, since Unplug has
        // already raised it.
        if (plugged_ || retired_) {
            return false;
        }
        PowerUp(SimClock::now()); // a camera plugged in again starts from power-up
        plugged_ = true;
        changed_.notify_all();
    }
    platform::BroadcastDeviceChange(platform::kDbtDeviceArrival, platform::kCameraInterfaceClass);
    return true;
}

// Like Unplug, but final and without a broadcast; it also takes effect on a camera that is already
// unplugged.
void CSimCamera::Retire() {
    Lock lock(mutex_);
    retired_ = true;
    plugged_ = false;
    ++generation_;
    FailAllReads(kNtStatusDeviceNotConnected, kUsbdStatusDeviceGone);
}

// The result only tells whether the camera is plugged in; outside trigger mode the call succeeds
// and makes no frame.
bool CSimCamera::Trigger() {
    Lock lock(mutex_);
    if (!plugged_) {
        return false;
    }
    if (TriggerMode()) {
        const SimClock::time_point now = SimClock::now();
        // Counted even if the queue is full, so a lost trigger shows up as a gap. From a fresh
        // start, five triggers with no read in between queue frames 1 to 4 and lose 5, and a later
        // one gets 6.
        ++produced_;
        if (triggered_.size() < kMaxTriggeredFrames) {
            triggered_.push_back({produced_, paced_ ? now + FramePeriod() : now});
        }
        changed_.notify_all();
    }
    return true;
}

int CSimCamera::ReadFpgaRegister(int reg) {
    Lock lock(mutex_);
    if (!personality_.fpgaBank || reg < 0 || reg > 0xFF) {
        return -1;
    }
    return ReadFpga(static_cast<uint8_t>(reg));
}

// Returns the byte count, 0 if there is no frame since power-up, or -1 if the buffer is missing or
// too small. The dimensions are filled in before the buffer is checked, so a first call with a
// null buffer gives the size to allocate. The frame is the last one rendered, which the host may
// not have read to its end.
int CSimCamera::LastFrame(void* buffer, int size, int* width, int* height, int* bytesPerPixel) {
    Lock lock(mutex_);
    if (!haveLastFrame_ || image_ == nullptr) {
        return 0;
    }
    if (width != nullptr) {
        *width = imageGeometry_.width;
    }
    if (height != nullptr) {
        *height = imageGeometry_.height;
    }
    if (bytesPerPixel != nullptr) {
        *bytesPerPixel = imageGeometry_.bytesPerPixel;
    }
    const size_t bytes = image_->size();
    if (buffer == nullptr || size < 0 || static_cast<size_t>(size) < bytes) {
        return -1;
    }
    std::memcpy(buffer, image_->data(), bytes);
    return static_cast<int>(bytes);
}

bool CSimCamera::SetFault(const char* fault) {
    if (fault == nullptr) {
        return false;
    }
    std::string_view f(fault);
    Lock lock(mutex_);
    // The faults that take a count: "name:N".
    struct CountedFault {
        std::string_view prefix;
        uint32_t Faults::*field;
    };
    static constexpr CountedFault kCounted[] = {{"drop:", &Faults::drop},
                                                {"corrupt:", &Faults::corrupt},
                                                {"slow:", &Faults::slowMs},
                                                {"hot:", &Faults::hotPixels}};
    // Faults add up until this clears them together. A counted one replaces just its own value:
    // after "stall", "drop:3" leaves the stall on. Drop and corrupt counts go down with each frame
    // they hit, while slow and hot stay as set.
    if (f == "none") {
        faults_ = Faults{};
    } else if (f == "stall") {
        faults_.stall = true;
    } else {
        const auto* counted =
            std::find_if(std::begin(kCounted), std::end(kCounted),
                         [&](const CountedFault& c) { return f.starts_with(c.prefix); });
        uint32_t n = 0;
        // An unknown name or a bad number is refused before anything is stored, so the faults in
        // force stay as they were.
        if (counted == std::end(kCounted) || !ParseCount(f.substr(counted->prefix.size()), &n)) {
            return false;
        }
        faults_.*counted->field = n;
    }
    changed_.notify_all();
    return true;
}

void CSimCamera::SetLinkSpeed(uint32_t code) {
    Lock lock(mutex_);
    // The frame period depends on the link speed, so the time up to now is counted at the old rate
    // first.
    Advance(SimClock::now());
    linkSpeed_ = code;
}

void CSimCamera::SetPacing(bool paced) {
    Lock lock(mutex_);
    Advance(SimClock::now());
    paced_ = paced;
    lastTick_ = SimClock::now();
    // Frames made before the switch count as delivered, so a paced stream starts with one made
    // after it.
    delivered_ = produced_;
    changed_.notify_all();
}

std::vector<LoggedRequest> CSimCamera::RequestLog() {
    Lock lock(mutex_);
    // Returns a copy, so the caller can read it without the lock while new requests are logged.
    return {log_.begin(), log_.end()};
}

void CSimCamera::ClearRequestLog() {
    Lock lock(mutex_);
    log_.clear();
}

} // namespace vexlor::sim
