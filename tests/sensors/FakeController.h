// A recording controller for sensor and engine unit tests: an FPGA register
// bank of 256 bytes, an I2C bus whose reads are answered from a queue, and a
// log of every call in order. A clock whose pauses only advance its tick.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "sensors/WaitClock.h"
#include "transport/CControllerBase.h"

namespace vexlor::testing {

struct FakeCall {
    std::string op; // "WriteFpgaReg", "ReadFpgaReg", "I2cWrite", "I2cRead", ...
    uint32_t address = 0;
    std::vector<uint8_t> bytes; // data written, or the value(s) involved
    bool operator==(const FakeCall&) const = default;
};

class FakeController : public CControllerBase {
public:
    uint8_t fpga[256] = {};
    // Values served by ReadFpgaReg of a register before the bank answers.
    std::map<uint8_t, std::deque<uint8_t>> fpgaReadQueue;
    // Registers whose reads / writes fail.
    std::map<uint8_t, bool> fpgaReadFails;
    std::map<uint8_t, bool> fpgaWriteFails;
    // Answers of I2cRead per (read) address; an empty queue fails the read.
    std::map<uint8_t, std::deque<std::vector<uint8_t>>> i2cReplies;
    bool i2cWriteFails = false;
    std::map<uint32_t, uint32_t> words; // the FPGA word space
    std::vector<FakeCall> log;

    int WriteFpgaReg(uint8_t reg, uint8_t value) override {
        log.push_back({"WriteFpgaReg", reg, {value}});
        if (fpgaWriteFails.count(reg) != 0 && fpgaWriteFails[reg]) {
            return 0;
        }
        fpga[reg] = value;
        return 1;
    }
    int ReadFpgaReg(uint8_t reg, uint8_t* out) override {
        log.push_back({"ReadFpgaReg", reg, {}});
        if (fpgaReadFails.count(reg) != 0 && fpgaReadFails[reg]) {
            return 0;
        }
        auto queued = fpgaReadQueue.find(reg);
        if (queued != fpgaReadQueue.end() && !queued->second.empty()) {
            *out = queued->second.front();
            queued->second.pop_front();
        } else {
            *out = fpga[reg];
        }
        return 1;
    }
    int ReadFpgaVersion(uint16_t* out) override {
        log.push_back({"ReadFpgaVersion", 0, {}});
        *out = static_cast<uint16_t>(fpga[0x11] << 8 | fpga[0x10]);
        return 1;
    }
    int I2cWrite(uint8_t address, const uint8_t* data, uint8_t length, uint32_t) override {
        log.push_back({"I2cWrite", address, std::vector<uint8_t>(data, data + length)});
        return i2cWriteFails ? 0 : 1;
    }
    int I2cRead(uint8_t address, uint8_t* data, uint8_t length, uint32_t) override {
        log.push_back({"I2cRead", address, {length}});
        auto& replies = i2cReplies[address];
        if (replies.empty()) {
            return 0;
        }
        const std::vector<uint8_t> reply = replies.front();
        replies.pop_front();
        for (uint8_t i = 0; i < length && i < reply.size(); ++i) {
            data[i] = reply[i];
        }
        return 1;
    }
    int WriteFpgaWord(uint32_t address, uint32_t value) override {
        log.push_back({"WriteFpgaWord", address, {}});
        words[address] = value;
        return 1;
    }
    int ReadFpgaWord(uint32_t address, uint32_t* out) override {
        log.push_back({"ReadFpgaWord", address, {}});
        *out = words[address] & 0xFFFF;
        return 1;
    }
    int WriteWordPair(uint32_t a, uint32_t b) override {
        log.push_back({"WriteWordPair", a, {}});
        words[a] = b;
        return 1;
    }
    int ReadVendorValue(uint32_t value, uint32_t* out) override {
        log.push_back({"ReadVendorValue", value, {}});
        *out = words[value] & 0xFFFF;
        return 1;
    }
    int ReadAuxRegister(uint8_t reg, uint8_t* out) override {
        log.push_back({"ReadAuxRegister", reg, {}});
        *out = static_cast<uint8_t>(reg ^ 0x5A);
        return 1;
    }

    // The FPGA register writes in order, as (register, value) pairs.
    std::vector<std::pair<int, int>> FpgaWrites() const {
        std::vector<std::pair<int, int>> writes;
        for (const FakeCall& call : log) {
            if (call.op == "WriteFpgaReg") {
                writes.emplace_back(static_cast<int>(call.address), call.bytes[0]);
            }
        }
        return writes;
    }
    int CountOf(const std::string& op, uint32_t address) const {
        int n = 0;
        for (const FakeCall& call : log) {
            n += (call.op == op && call.address == address) ? 1 : 0;
        }
        return n;
    }
};

class FakeClock : public CWaitClock {
public:
    uint32_t now = 1000;
    std::vector<uint32_t> pauses;
    int precisePauses = 0;

    uint32_t Now() override { return now; }
    void Pause(uint32_t milliseconds) override {
        pauses.push_back(milliseconds);
        now += milliseconds;
    }
    void PausePrecise(uint32_t milliseconds) override {
        ++precisePauses;
        Pause(milliseconds);
    }
    uint32_t TotalPaused() const {
        uint32_t total = 0;
        for (uint32_t p : pauses) {
            total += p;
        }
        return total;
    }
};

} // namespace vexlor::testing
