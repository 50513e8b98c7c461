// The frame every export but Vexlor_GetDllVersion runs in: look the handle up,
// run the operation on its object, and keep C++ exceptions from crossing the C
// boundary.
#pragma once

#include <cstdint>
#include <new>

#include "api/CSdkChain.h"
#include "api/CVexlor.h"

namespace vexlor {

// Runs op(object) for a live handle; returns failure for an unknown handle
// (nothing is recorded: there is no object to record it in). The registry lock
// is not held while the operation runs.
template <typename R, typename Op>
R CallFrame(int32_t handle, R failure, Op op) noexcept {
    try {
        std::shared_ptr<CVexlor> object = CSdkChain::Instance().Acquire(handle);
        if (object == nullptr) {
            return failure;
        }
        try {
            return op(*object);
        } catch (const std::bad_alloc&) {
            object->RecordError(VEXLOR_ERR_MEMORY);
            return failure;
        }
    } catch (...) {
        return failure;
    }
}

} // namespace vexlor
