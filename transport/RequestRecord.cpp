/*
 * Turns raw I/O-control buffers into bounds-checked request descriptions and writes control
 * results back. Each decoder fills its output only when it returns true. FinishControlRequest
 * relies on the ranges DecodeControlRequest checked, and the decoded pointers refer to the
 * caller's buffers, which must stay valid while they are used.
 */
#include "transport/RequestRecord.h"

#include <cstring>

namespace vexlor::transport {

bool DecodeControlRequest(void* in, uint32_t inSize, void* out, uint32_t outSize,
                          ControlRequest* request) {
    if (in == nullptr || inSize < kSingleTransferSize) {
        return false;
    }
    ControlRequest r;
    std::memcpy(&r.record, in, sizeof r.record);
    // Summed in 64 bits because 0xFFFFFFF0 + 32 would wrap to 16 and pass as a small end.
    const uint64_t end = static_cast<uint64_t>(r.record.bufferOffset) + r.record.bufferLength;
    if (r.record.bufferOffset < kSingleTransferSize || end > inSize ||
        r.record.bufferLength > kVendorDataSize) {
        return false;
    }
    // The reply data goes at the same offset in out, so out must hold the range too.
    if (out != nullptr && end > outSize) {
        return false;
    }
    r.deviceToHost = (r.record.bmRequestType & 0x80) != 0;
    r.data = static_cast<const uint8_t*>(in) + r.record.bufferOffset;
    r.length = r.record.bufferLength;
    r.reply = static_cast<uint8_t*>(out != nullptr ? out : in);
    *request = r;
    return true;
}

uint32_t FinishControlRequest(const ControlRequest& request, bool ok, const uint8_t* replyData,
                              uint32_t replyLength, uint32_t ntStatus, uint32_t usbdStatus) {
    SingleTransfer record = request.record;
    record.ntStatus = ok ? 0 : ntStatus;
    record.usbdStatus = ok ? 0 : usbdStatus;
    if (replyLength > request.length) {
        replyLength = request.length;
    }
    // The status words go back even on failure, where the returned count is 0.
    std::memcpy(request.reply, &record, sizeof record);
    if (!ok) {
        return 0;
    }
    if (!request.deviceToHost) {
        return kSingleTransferSize + request.length;
    }
    // The data starts at byte 38 or later, so the record stays intact. A two-byte reply returns
    // 40.
    if (replyLength > 0) {
        std::memmove(request.reply + request.record.bufferOffset, replyData, replyLength);
    }
    return kSingleTransferSize + replyLength;
}

bool DecodeStreamRequest(uint32_t code, void* in, uint32_t inSize, void* out, uint32_t outSize,
                         StreamRequest* request) {
    if (in == nullptr || inSize < kSingleTransferSize) {
        return false;
    }
    StreamRequest r;
    std::memcpy(&r.sent, in, sizeof r.sent);
    // sent is a snapshot, while record points into the caller's buffer, so writes through it show
    // up there.
    r.record = static_cast<SingleTransfer*>(in);
    r.endpoint = r.sent.endpointAddress;
    if (code == kIoctlSendNonEp0Direct) {
        if (out == nullptr && outSize != 0) {
            return false;
        }
        r.data = static_cast<uint8_t*>(out);
        // The direct form takes its length from outSize, not from the record's buffer fields.
        r.length = outSize;
    } else if (code == kIoctlSendNonEp0Transfer) {
        const uint64_t end = static_cast<uint64_t>(r.sent.bufferOffset) + r.sent.bufferLength;
        if (r.sent.bufferOffset < kSingleTransferSize || end > inSize ||
            (out != nullptr && out != in)) {
            return false;
        }
        r.data = static_cast<uint8_t*>(in) + r.sent.bufferOffset;
        r.length = r.sent.bufferLength;
        // Record and data share one buffer here, so the bias equals the 38 record bytes in front
        // of the data.
        r.countBias = kSingleTransferSize;
    } else {
        return false;
    }
    *request = r;
    return true;
}

bool DecodePipeRequest(const void* in, uint32_t inSize, uint8_t* endpoint) {
    if (in == nullptr || inSize < 1) {
        return false;
    }
    *endpoint = *static_cast<const uint8_t*>(in);
    return true;
}

} // namespace vexlor::transport
