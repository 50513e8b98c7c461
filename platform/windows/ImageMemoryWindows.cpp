/*
 * Keeps image pixels either in a GDI DIB section selected into its own device context, or in a
 * heap block without one. Allocation chooses by bit depth and falls back to the heap when no DIB
 * section can be made. From then on a null dc marks the heap kind for drawing, palette updates and
 * blits.
 */
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/ImageMemory.h"

namespace vexlor::platform {

namespace {

bool GdiDepth(uint16_t bits) {
    return bits == 8 || bits == 24 || bits == 32;
}

} // namespace

bool AllocateImageMemory(const BitmapInfoHeader& header, const RgbQuad* palette, size_t bytes,
                         ImageMemory& memory) {
    // This overwrites the record without freeing anything, so it must not still own an image on
    // entry.
    memory = ImageMemory{};
    if (bytes == 0) {
        return false;
    }
    // GDI keeps DIB sections of 8, 24 and 32 bits only; other depths live on
    // the heap and have no device context.
    if (!GdiDepth(header.bitCount)) {
        return AllocateHeapBlock(bytes, memory);
    }
    // BITMAPINFO declares room for a single colour; this layout puts a full colour table directly
    // behind the header.
    struct {
        BITMAPINFOHEADER header;
        RGBQUAD colors[kPaletteEntries];
    } info{};
    static_assert(sizeof(BITMAPINFOHEADER) == sizeof(BitmapInfoHeader));
    std::memcpy(&info.header, &header, sizeof header);
    if (palette != nullptr) {
        std::memcpy(info.colors, palette, sizeof info.colors);
    }
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS,
                                      &bits, nullptr, 0);
    if (bitmap == nullptr || bits == nullptr) {
        if (bitmap != nullptr) {
            DeleteObject(bitmap);
        }
        return AllocateHeapBlock(bytes, memory);
    }
    HDC dc = CreateCompatibleDC(nullptr);
    if (dc == nullptr) {
        DeleteObject(bitmap);
        return false;
    }
    // The bitmap stays selected until release, because palette updates and blits reach it through
    // the context. The object it displaced is kept so that release can put it back.
    memory.replaced = SelectObject(dc, bitmap);
    memory.dc = dc;
    memory.bitmap = bitmap;
    memory.pixels = static_cast<uint8_t*>(bits);
    std::memset(memory.pixels, 0, bytes); // DIB memory is zeroed; say so explicitly
    return true;
}

void ReleaseImageMemory(ImageMemory& memory) {
    if (memory.dc != nullptr) {
        // A bitmap cannot be deleted while a device context has it selected, so the former object
        // goes back first.
        SelectObject(static_cast<HDC>(memory.dc), static_cast<HGDIOBJ>(memory.replaced));
        DeleteDC(static_cast<HDC>(memory.dc));
    }
    if (memory.bitmap != nullptr) {
        DeleteObject(static_cast<HGDIOBJ>(memory.bitmap));
    }
    FreeHeapBlock(memory);
    memory = ImageMemory{};
}

bool IsDrawable(const ImageMemory& memory, const BitmapInfoHeader& /*header*/) {
    return memory.dc != nullptr;
}

bool UpdateColorTable(ImageMemory& memory, const RgbQuad* entries, int first, int count) {
    if (memory.dc == nullptr) {
        // A heap image has no GDI colour table to update, which counts as success.
        return true;
    }
    return SetDIBColorTable(static_cast<HDC>(memory.dc), static_cast<UINT>(first),
                            static_cast<UINT>(count),
                            reinterpret_cast<const RGBQUAD*>(entries)) != 0;
}

bool BlitImageMemory(BlitSurface destination, int32_t x, int32_t y, int32_t w, int32_t h,
                     BlitSurface source, int32_t sx, int32_t sy) {
    if (destination.memory->dc == nullptr || source.memory->dc == nullptr) {
        return false;
    }
    const bool done = BitBlt(static_cast<HDC>(destination.memory->dc), x, y, w, h,
                             static_cast<HDC>(source.memory->dc), sx, sy, SRCCOPY) != 0;
    // GDI may batch the transfer; the pixels are read directly right after.
    GdiFlush();
    return done;
}

} // namespace vexlor::platform
