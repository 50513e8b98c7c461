// Decoding of the buffers that I/O-control calls carry, shared by every
// backend: what a call asks for, where its data lies and where the reply
// and the status words go. Every offset and length is checked against the
// buffer sizes the caller gave.
#pragma once

#include <cstdint>

#include "transport/DriverSeam.h"

namespace vexlor::transport {

// A control request (kIoctlSendEp0ControlTransfer): the record, then the
// data area it names (buffer offset, buffer length).
struct ControlRequest {
    SingleTransfer record{};
    bool deviceToHost = false;
    const uint8_t* data = nullptr; // the data area of the input buffer
    uint32_t length = 0;           // of the data area
    uint8_t* reply = nullptr; // where the record and reply go: the output buffer, else the input
};

// False when the buffers are too small for the record or the data area it
// names, or the data area is larger than a vendor request's.
bool DecodeControlRequest(void* in, uint32_t inSize, void* out, uint32_t outSize,
                          ControlRequest* request);

// Writes the record with its status words (the given ones on failure, 0 on
// success) and, for a device-to-host request that succeeded, the reply data
// into the reply buffer; returns the byte count to report (the record
// included), 0 on failure.
uint32_t FinishControlRequest(const ControlRequest& request, bool ok, const uint8_t* replyData,
                              uint32_t replyLength, uint32_t ntStatus = kNtStatusUnsuccessful,
                              uint32_t usbdStatus = kUsbdStatusStallPid);

// A stream transfer: direct (kIoctlSendNonEp0Direct: record in the input,
// data in the output buffer) or buffered (kIoctlSendNonEp0Transfer: record
// and data in one buffer, in and out; the byte count includes the record).
struct StreamRequest {
    SingleTransfer sent{};
    SingleTransfer* record = nullptr; // status words are written back here
    uint8_t endpoint = 0;
    uint8_t* data = nullptr;
    uint32_t length = 0;
    uint32_t countBias = 0;
};

bool DecodeStreamRequest(uint32_t code, void* in, uint32_t inSize, void* out, uint32_t outSize,
                         StreamRequest* request);

inline bool IsStreamTransferCode(uint32_t code) {
    return code == kIoctlSendNonEp0Direct || code == kIoctlSendNonEp0Transfer;
}

// The endpoint-address byte of a pipe request (abort, reset); false when
// the input is empty.
bool DecodePipeRequest(const void* in, uint32_t inSize, uint8_t* endpoint);

} // namespace vexlor::transport
