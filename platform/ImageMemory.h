// Pixel memory of an image: a DIB section with a memory DC on Windows for the
// depths GDI can draw (8, 24, 32 bits), otherwise a zeroed heap block aligned to
// 64 bytes. Drawable images can be block-transferred with BlitImageMemory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/DibRecords.h"

namespace vexlor::platform {

struct ImageMemory {
    uint8_t* pixels = nullptr;
    void* dc = nullptr;       // memory device context (Windows), else null
    void* bitmap = nullptr;   // DIB section selected into dc (Windows)
    void* replaced = nullptr; // the object the DIB section replaced in dc
    bool heap = false;        // pixels is a heap block of our own
};

// Allocates memory for an image of the header's geometry and palette (used
// for 8 bits); bytes is pitch x height. The block is zero-filled. False on
// failure, with memory left empty.
bool AllocateImageMemory(const BitmapInfoHeader& header, const RgbQuad* palette, size_t bytes,
                         ImageMemory& memory);

// A zeroed heap block aligned to 64 bytes, and its release; shared by the
// OS implementations.
bool AllocateHeapBlock(size_t bytes, ImageMemory& memory);
void FreeHeapBlock(ImageMemory& memory);

// Releases everything AllocateImageMemory made and empties memory.
void ReleaseImageMemory(ImageMemory& memory);

// True when the memory can take part in BlitImageMemory.
bool IsDrawable(const ImageMemory& memory, const BitmapInfoHeader& header);

// Copies palette entries into the DC's colour table (the header's palette is
// kept by the caller). True when there is nothing to update or it worked.
bool UpdateColorTable(ImageMemory& memory, const RgbQuad* entries, int first, int count);

struct BlitSurface {
    ImageMemory* memory;
    const BitmapInfoHeader* header;
    const RgbQuad* palette; // for 8-bit sources
    int32_t pitch;
};

// A plain block transfer of w x h pixels from (sx, sy) of the source to (x, y)
// of the destination, in device coordinates (y = 0 is the top line of the
// displayed picture, the last memory row of a bottom-up bitmap). An 8-bit
// source expands through its palette into 24- or 32-bit destinations.
bool BlitImageMemory(BlitSurface destination, int32_t x, int32_t y, int32_t w, int32_t h,
                     BlitSurface source, int32_t sx, int32_t sy);

} // namespace vexlor::platform
