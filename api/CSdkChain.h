// The process-wide handle registry: handle values to their CVexlor objects.
#pragma once

#include <cstdint>
#include <memory>

#include "api/CTRing.h"

namespace vexlor {

class CVexlor;

struct CSDKDATA {
    int32_t handle = 0;
    // Owning; null while the object is being released. Calls in flight hold
    // their own reference so that a release never frees an object under them.
    std::shared_ptr<CVexlor> object;
};

class CSdkChain : public CTRing<CSDKDATA> {
public:
    CSdkChain() = default;
    // Frees the nodes. Objects of handles never released are left alive on
    // purpose: their destructors wait for worker threads, which must not
    // happen while the library unloads.
    ~CSdkChain() override;

    // Draws a handle value (tick + rand() + count, wrapping; drawn again while
    // it is 0 or the value of a live handle), builds the object with make and
    // inserts it at the head. 0 when the object or node cannot be allocated.
    template <typename Make>
    int32_t Create(Make make);

    // The object of a handle, for the duration of one call; null if the handle
    // is unknown or being released. Moves the found node to the head.
    std::shared_ptr<CVexlor> Acquire(int32_t handle);

    // Unlinks the handle and destroys its object once no call is using it.
    // 0 if the handle is unknown (or already being released), else 1.
    int32_t Release(int32_t handle);

    // The registry every export uses.
    static CSdkChain& Instance();

private:
    int32_t DrawHandleLocked() const;
};

template <typename Make>
int32_t CSdkChain::Create(Make make) {
    platform::CScopedLock lock(lock_);
    const int32_t value = DrawHandleLocked();
    std::shared_ptr<CVexlor> object = make();
    if (object == nullptr) {
        return 0;
    }
    return InsertLocked(CSDKDATA{value, std::move(object)}) ? value : 0;
}

} // namespace vexlor
