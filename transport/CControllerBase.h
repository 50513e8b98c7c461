// The register and transfer interface of a camera controller: the only path
// from the engine and the sensor drivers to the hardware. Operations return
// nonzero on success and 0 on failure; out-parameters are written only on
// success unless an operation says otherwise. The base implementations do
// nothing and return 0.
#pragma once

#include <cstdint>

namespace vexlor {

// What the engine hands to the controller's frame reads.
struct FrameRequest {
    uint8_t header[64] = {}; // frame header as received from endpoint 0x81
    uint32_t headerWord = 0; // copy of header bytes 32-35 (frame counter)
    uint8_t* buffer = nullptr;
    uint32_t capacity = 0;
    uint32_t wholeSize = 0; // expected size of a whole frame on endpoint 0x83
};

class CControllerBase {
public:
    CControllerBase() = default;
    CControllerBase(const CControllerBase&) = delete;
    CControllerBase& operator=(const CControllerBase&) = delete;

    virtual ~CControllerBase() = default;
    virtual int ReservedOp() { return 0; }
    virtual void Release() {}
    virtual int SelectDevice(int /*index*/) { return 0; }
    virtual int ReadFpgaVersion(uint16_t* /*out*/) { return 0; }
    virtual int I2cWrite(uint8_t /*address*/, const uint8_t* /*data*/, uint8_t /*length*/,
                         uint32_t /*timeout*/) {
        return 0;
    }
    virtual int I2cRead(uint8_t /*address*/, uint8_t* /*data*/, uint8_t /*length*/,
                        uint32_t /*timeout*/) {
        return 0;
    }
    virtual int WriteFpgaWord(uint32_t /*address*/, uint32_t /*value*/) { return 0; }
    virtual int ReadFpgaWord(uint32_t /*address*/, uint32_t* /*out*/) { return 0; }
    virtual int WriteWordPair(uint32_t /*a*/, uint32_t /*b*/) { return 0; }
    virtual int ReadVendorValue(uint32_t /*value*/, uint32_t* /*out*/) { return 0; }
    virtual int WriteFpgaReg(uint8_t /*reg*/, uint8_t /*value*/) { return 0; }
    virtual int ReadFpgaReg(uint8_t /*reg*/, uint8_t* /*out*/) { return 0; }
    virtual int WriteAuxRegister(uint8_t /*reg*/, uint8_t /*value*/) { return 0; }
    virtual int ReadAuxRegister(uint8_t /*reg*/, uint8_t* /*out*/) { return 0; }
    virtual int AbortStream() { return 0; }
};

} // namespace vexlor
