#include "api/CSdkChain.h"

#include "api/CVexlor.h"
#include "platform/Clock.h"
#include "platform/Random.h"

namespace vexlor {

namespace {
// Constructed when the library loads, like the registry of a DLL.
CSdkChain g_registry;
} // namespace

CSdkChain& CSdkChain::Instance() {
    return g_registry;
}

CSdkChain::~CSdkChain() {
    platform::CScopedLock lock(lock_);
    while (head_ != nullptr) {
        // Keep unreleased objects alive past unload (see the declaration).
        if (head_->data.object != nullptr) {
            new std::shared_ptr<CVexlor>(std::move(head_->data.object));
        }
        Unlink(head_);
    }
}

int32_t CSdkChain::DrawHandleLocked() const {
    for (;;) {
        const uint32_t value = platform::TickCount() + static_cast<uint32_t>(platform::CrtRand()) +
                               static_cast<uint32_t>(count_);
        const auto handle = static_cast<int32_t>(value);
        if (handle != 0 &&
            FindInPlace([handle](const CSDKDATA& d) { return d.handle == handle; }) == nullptr) {
            return handle;
        }
    }
}

std::shared_ptr<CVexlor> CSdkChain::Acquire(int32_t handle) {
    platform::CScopedLock lock(lock_);
    Node* node = FindMovingHead([handle](const CSDKDATA& d) { return d.handle == handle; });
    return node != nullptr ? node->data.object : nullptr;
}

int32_t CSdkChain::Release(int32_t handle) {
    std::shared_ptr<CVexlor> object;
    {
        platform::CScopedLock lock(lock_);
        Node* node = FindMovingHead([handle](const CSDKDATA& d) { return d.handle == handle; });
        if (node == nullptr || node->data.object == nullptr) {
            return 0;
        }
        // Null first: calls that find the node from now on fail at once.
        object = std::move(node->data.object);
    }
    // Destroy here, after the calls still running on the object have ended.
    while (object.use_count() > 1) {
        platform::SleepMilliseconds(1);
    }
    object.reset();
    platform::CScopedLock lock(lock_);
    if (Node* node = FindMovingHead([handle](const CSDKDATA& d) { return d.handle == handle; })) {
        Unlink(node);
    }
    return 1;
}

} // namespace vexlor
