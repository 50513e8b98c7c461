#include <cstring>
#include <new>

#include "platform/ImageMemory.h"

namespace vexlor::platform {

namespace {
// Rows of heap images start on cache-line boundaries for the kernels.
constexpr std::align_val_t kAlignment{64};
} // namespace

bool AllocateHeapBlock(size_t bytes, ImageMemory& memory) {
    void* block = ::operator new(bytes, kAlignment, std::nothrow);
    if (block == nullptr) {
        return false;
    }
    std::memset(block, 0, bytes);
    memory.pixels = static_cast<uint8_t*>(block);
    memory.heap = true;
    return true;
}

void FreeHeapBlock(ImageMemory& memory) {
    if (memory.heap) {
        ::operator delete(memory.pixels, kAlignment);
        memory.pixels = nullptr;
        memory.heap = false;
    }
}

} // namespace vexlor::platform
