// The block transfer of BlitImageMemory done in software, for systems without
// GDI. Same pixels as BitBlt between DIB sections of 8, 24 and 32 bits.
#pragma once

#include "platform/ImageMemory.h"

namespace vexlor::platform {

bool SoftwareBlit(BlitSurface destination, int32_t x, int32_t y, int32_t w, int32_t h,
                  BlitSurface source, int32_t sx, int32_t sy);

} // namespace vexlor::platform
