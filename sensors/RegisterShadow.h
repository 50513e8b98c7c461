// Copies of written sensor registers for the classes whose registers cannot
// be read back (or are read back from the copy).
#pragma once

#include <array>
#include <cstdint>

namespace vexlor {

// 256 bytes indexed by the low byte of the register address.
class CRegisterShadow {
public:
    void Store(int address, int value) {
        bytes_[static_cast<size_t>(address & 0xFF)] = static_cast<uint8_t>(value);
    }
    int Load(int address) const { return bytes_[static_cast<size_t>(address & 0xFF)]; }

private:
    std::array<uint8_t, 256> bytes_{};
};

// The timing generator's two banks of 4096 words: address bit 15 picks the
// bank, bits 0-11 the entry. An entry never written holds the fill value and
// reads as a failure.
class CTimingShadow {
public:
    static constexpr uint32_t kNeverWritten = 0xAAAAAAAAu;

    CTimingShadow() {
        for (auto& bank : banks_) {
            bank.fill(kNeverWritten);
        }
    }
    void Store(int address, int value) { Entry(address) = static_cast<uint32_t>(value); }
    // False (value untouched) for an entry never written.
    bool Load(int address, int* value) const {
        const uint32_t word = banks_[Bank(address)][Index(address)];
        if (word == kNeverWritten || value == nullptr) {
            return false;
        }
        *value = static_cast<int>(word);
        return true;
    }

private:
    static size_t Bank(int address) { return (address & 0x8000) != 0 ? 1 : 0; }
    static size_t Index(int address) { return static_cast<size_t>(address & 0x0FFF); }
    uint32_t& Entry(int address) { return banks_[Bank(address)][Index(address)]; }

    std::array<std::array<uint32_t, 4096>, 2> banks_;
};

} // namespace vexlor
