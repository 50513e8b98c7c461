// Small pieces shared by the pixel kernels: row addressing and the rows a
// kernel computes when it is handed a band.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "imaging/ImageBuffer.h"
#include "imaging/RowBands.h"

namespace vexlor::kernels {

// Rows [begin, end) of a kernel's work.
struct RowRange {
    int32_t begin;
    int32_t end;
};

// Rows first..last-1, cut to the rectangle and to the band in param2 (if any).
inline RowRange RowsOf(const KernelRect& rect, const void* band, int32_t first, int32_t last) {
    RowRange rows{std::max(first, rect.top), std::min(last, rect.bottom)};
    if (band != nullptr) {
        const auto* b = static_cast<const RowBand*>(band);
        rows.begin = std::max(rows.begin, b->begin);
        rows.end = std::min(rows.end, b->end);
    }
    return rows;
}

template <class T>
const T* RowAt(const uint8_t* block, int32_t pitch, int32_t y) {
    return reinterpret_cast<const T*>(block + static_cast<ptrdiff_t>(y) * pitch);
}

template <class T>
T* RowAt(uint8_t* block, int32_t pitch, int32_t y) {
    return reinterpret_cast<T*>(block + static_cast<ptrdiff_t>(y) * pitch);
}

template <class T>
T* PixelAt(uint8_t* block, int32_t pitch, uint16_t bytes, int32_t x, int32_t y) {
    return reinterpret_cast<T*>(block + static_cast<ptrdiff_t>(y) * pitch +
                                static_cast<ptrdiff_t>(x) * bytes);
}

} // namespace vexlor::kernels
