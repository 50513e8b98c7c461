#include "platform/ImageMemory.h"
#include "platform/SoftwareBlit.h"

namespace vexlor::platform {

bool AllocateImageMemory(const BitmapInfoHeader& /*header*/, const RgbQuad* /*palette*/,
                         size_t bytes, ImageMemory& memory) {
    memory = ImageMemory{};
    if (bytes == 0) {
        return false;
    }
    return AllocateHeapBlock(bytes, memory);
}

void ReleaseImageMemory(ImageMemory& memory) {
    FreeHeapBlock(memory);
    memory = ImageMemory{};
}

bool IsDrawable(const ImageMemory& memory, const BitmapInfoHeader& header) {
    // Without GDI every block of a depth that GDI would draw is drawable.
    return memory.pixels != nullptr &&
           (header.bitCount == 8 || header.bitCount == 24 || header.bitCount == 32);
}

bool UpdateColorTable(ImageMemory& /*memory*/, const RgbQuad* /*entries*/, int /*first*/,
                      int /*count*/) {
    return true; // the palette lives in the image's own header copy
}

bool BlitImageMemory(BlitSurface destination, int32_t x, int32_t y, int32_t w, int32_t h,
                     BlitSurface source, int32_t sx, int32_t sy) {
    return SoftwareBlit(destination, x, y, w, h, source, sx, sy);
}

} // namespace vexlor::platform
