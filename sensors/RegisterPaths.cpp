// The register-access paths of CSensorBase. A sensor class implements its
// WriteRegister / ReadRegister with one of them (adding its own lock or
// pause where its hardware wants one).
#include "sensors/CSensorBase.h"

namespace vexlor {

namespace {

uint8_t High(int value) {
    return static_cast<uint8_t>((value >> 8) & 0xFF);
}

uint8_t Low(int value) {
    return static_cast<uint8_t>(value & 0xFF);
}

} // namespace

// Dereferences the controller unchecked, as does ReceiveFromSensor, so each path tests controller_
// for null before calling either.
int CSensorBase::SendToSensor(const uint8_t* data, uint8_t length) {
    return controller_->I2cWrite(i2cAddress_, data, length, kTransferTimeoutMs);
}

int CSensorBase::ReceiveFromSensor(uint8_t* data, uint8_t length) {
    // Bit 0 of the I2C address byte marks a read, so a sensor written at 0x6C is read at 0x6D. The
    // stored address is the write form.
    return controller_->I2cRead(static_cast<uint8_t>(i2cAddress_ | 1), data, length,
                                kTransferTimeoutMs);
}

int CSensorBase::FpgaPathWrite(int address, int value) {
    if (controller_ == nullptr) {
        return 0;
    }
    // Only the low bytes of address and value are sent. The controller's answer is reduced to 0 or
    // 1.
    return controller_->WriteFpgaReg(Low(address), Low(value)) != 0 ? 1 : 0;
}

int CSensorBase::FpgaPathRead(int address, int* value) {
    if (controller_ == nullptr || value == nullptr) {
        return 0;
    }
    // Read into a local first, so the caller's value stays untouched on failure.
    uint8_t byte = 0;
    if (controller_->ReadFpgaReg(Low(address), &byte) == 0) {
        return 0;
    }
    *value = byte;
    return 1;
}

int CSensorBase::I2cA16D16Write(int address, int value) {
    if (controller_ == nullptr) {
        return 0;
    }
    // High byte first for both halves: address 0x3012 with value 0x0102 goes out as 30 12 01 02.
    const uint8_t bytes[4] = {High(address), Low(address), High(value), Low(value)};
    return SendToSensor(bytes, 4) != 0 ? 1 : 0;
}

int CSensorBase::I2cA16D16Read(int address, int* value) {
    if (controller_ == nullptr || value == nullptr) {
        return 0;
    }
    const uint8_t bytes[2] = {High(address), Low(address)};
    uint8_t data[2] = {};
    // The address must be written before the data can be fetched. If that write fails, the read is
    // not attempted and the caller's value is left alone.
    if (SendToSensor(bytes, 2) == 0 || ReceiveFromSensor(data, 2) == 0) {
        return 0;
    }
    *value = data[0] * 256 + data[1];
    return 1;
}

int CSensorBase::I2cA8D16Write(int address, int value) {
    if (controller_ == nullptr) {
        return 0;
    }
    // The register address is a single byte here, so address bits above 7 are lost, while the
    // value keeps 16 bits.
    const uint8_t bytes[3] = {Low(address), High(value), Low(value)};
    return SendToSensor(bytes, 3) != 0 ? 1 : 0;
}

int CSensorBase::I2cA8D16Read(int address, int* value) {
    if (controller_ == nullptr || value == nullptr) {
        return 0;
    }
    const uint8_t byte = Low(address);
    // The high byte arrives first: 0x01 then 0x2C gives 1 x 256 + 44 = 300.
    uint8_t data[2] = {};
    if (SendToSensor(&byte, 1) == 0 || ReceiveFromSensor(data, 2) == 0) {
        return 0;
    }
    *value = data[0] * 256 + data[1];
    return 1;
}

int CSensorBase::I2cA16D8Write(int address, int value) {
    if (controller_ == nullptr) {
        return 0;
    }
    // Only the low byte of the value travels, so 0x1FF is written as 0xFF.
    const uint8_t bytes[3] = {High(address), Low(address), Low(value)};
    return SendToSensor(bytes, 3) != 0 ? 1 : 0;
}

// The 16-bit address goes out, then `between` runs (a wait for the bus),
// then one data byte comes back.
template <typename Between>
int CSensorBase::I2cA16D8ReadWith(int address, int* value, Between between) {
    if (controller_ == nullptr || value == nullptr) {
        return 0;
    }
    const uint8_t bytes[2] = {High(address), Low(address)};
    uint8_t data = 0;
    // The short-circuit keeps the order address, wait, data and stops at the first step that
    // fails, so no data is fetched from a bus that did not become free.
    if (SendToSensor(bytes, 2) == 0 || !between() || ReceiveFromSensor(&data, 1) == 0) {
        return 0;
    }
    *value = data;
    return 1;
}

int CSensorBase::I2cA16D8Read(int address, int* value) {
    return I2cA16D8ReadWith(address, value, [] { return true; });
}

int CSensorBase::I2cA16D8WriteIdle(int address, int value) {
    if (I2cA16D8Write(address, value) == 0) {
        return 0;
    }
    // The answer is that of the wait after the write, so 0 can also mean that the write went out
    // but the wait did not succeed.
    return WaitBusIdle(200);
}

int CSensorBase::I2cA16D8ReadIdle(int address, int* value) {
    return I2cA16D8ReadWith(address, value, [this] { return WaitBusIdle(200) != 0; });
}

int CSensorBase::I2cA16D8ReadBusyPoll(int address, int* value) {
    return I2cA16D8ReadWith(address, value, [this] {
        // Gives up after 300 polls 10 ms apart, about 3 s.
        for (int poll = 0; poll < 300; ++poll) {
            uint8_t status = 0;
            // Only bits 7 and 4 of FPGA register 2 count as busy, so status 0x01 passes here
            // although WaitIdleAttempts would refuse it. A failed status read counts as busy.
            if (controller_->ReadFpgaReg(2, &status) != 0 && (status & 0x90) == 0) {
                return true;
            }
            Clock().Pause(10);
        }
        return false;
    });
}

int CSensorBase::TimingPathWrite(int address, int value) {
    if (controller_ == nullptr) {
        return 0;
    }
    // Unlike the FPGA byte path, this passes address and value at full 32-bit width and returns
    // the controller's result as it is, so callers should test for nonzero, not for 1.
    return controller_->WriteFpgaWord(static_cast<uint32_t>(address), static_cast<uint32_t>(value));
}

int CSensorBase::TimingPathRead(int address, int* value) {
    if (controller_ == nullptr || value == nullptr) {
        return 0;
    }
    uint32_t word = 0;
    if (controller_->ReadFpgaWord(static_cast<uint32_t>(address), &word) == 0) {
        return 0;
    }
    *value = static_cast<int>(word);
    return 1;
}

int CSensorBase::VendorPathWrite(int address, int value) {
    if (controller_ == nullptr) {
        return 0;
    }
    return controller_->WriteWordPair(static_cast<uint32_t>(address), static_cast<uint32_t>(value));
}

int CSensorBase::VendorPathRead(int address, int* value) {
    if (controller_ == nullptr || value == nullptr) {
        return 0;
    }
    uint32_t word = 0;
    if (controller_->ReadVendorValue(static_cast<uint32_t>(address), &word) == 0) {
        return 0;
    }
    *value = static_cast<int>(word);
    return 1;
}

int CSensorBase::AuxPathRead(int address, int* value) {
    if (controller_ == nullptr || value == nullptr) {
        return 0;
    }
    uint8_t byte = 0xAA;
    // The 0xAA preset never reaches the caller on failure, because the value is copied out only
    // after a successful read.
    if (controller_->ReadAuxRegister(Low(address), &byte) == 0) {
        return 0;
    }
    *value = byte;
    return 1;
}

// Idle means that FPGA register 2 was read and is entirely zero. The callers have already checked
// controller_, and a policy with no attempts reports busy without reading.
bool CSensorBase::WaitIdleAttempts(const IdleAccessPolicy& policy) {
    for (int attempt = 0; attempt < policy.attempts; ++attempt) {
        uint8_t status = 0xAA;
        if (controller_->ReadFpgaReg(2, &status) != 0 && status == 0) {
            return true;
        }
        // No pause follows the last attempt, since nothing would be polled after it: three
        // attempts make two pauses.
        if (attempt + 1 < policy.attempts) {
            if (policy.fineTimer) {
                Clock().PausePrecise(policy.pauseMs);
            } else {
                Clock().Pause(policy.pauseMs);
            }
        }
    }
    return false;
}

int CSensorBase::WriteWhenIdle(const IdleAccessPolicy& policy, int address, int value) {
    if (controller_ == nullptr) {
        return 0;
    }
    // Register 0x9F is set to 1 before the idle wait and back to 0 at the end. Keep the code
    // between free of early returns, or the hold would stay set.
    if (policy.holdBus) {
        controller_->WriteFpgaReg(0x9F, 1);
    }
    int result = 0;
    // WriteRegister is virtual, so the sensor class picks the actual path. An override that called
    // WriteWhenIdle itself would recurse.
    if (WaitIdleAttempts(policy) && WriteRegister(address, value) != 0) {
        result = 1;
        if (policy.readBack) {
            int readBack = 0;
            // The comparison is unmasked, so the value must fit the register: 0x1FF written to a
            // byte-wide register reads back as 0xFF and reports 0.
            result = (ReadRegisterWhenIdle(address, &readBack) != 0 && readBack == value) ? 1 : 0;
        }
    }
    if (policy.holdBus) {
        controller_->WriteFpgaReg(0x9F, 0);
    }
    return result;
}

int CSensorBase::ReadWhenIdle(const IdleAccessPolicy& policy, int address, int* value) {
    if (controller_ == nullptr || value == nullptr) {
        return 0;
    }
    if (policy.holdBus) {
        controller_->WriteFpgaReg(0x9F, 1);
    }
    int result = 0;
    int read = 0x0A0A;
    // The caller's value is assigned only when both the wait and the read succeed, so the 0x0A0A
    // preset does not leak out on failure.
    if (WaitIdleAttempts(policy) && ReadRegister(address, &read) != 0) {
        *value = read;
        result = 1;
    }
    if (policy.holdBus) {
        controller_->WriteFpgaReg(0x9F, 0);
    }
    return result;
}

} // namespace vexlor
