// Still image files: BMP, the raw pixel block, JPEG, PNG and TIFF written from
// an output image (memory row 0 = top line of the picture, samples
// little-endian, colour channels B, G, R [, 0], 16-bit samples full scale).
#pragma once

#include <cstdint>

#include "imaging/ImageBuffer.h"

namespace vexlor::fileio {

// Writes image to path in the file format (VEXLOR_FILE_BMP .. VEXLOR_FILE_TIFF),
// converting it first into the layout the format wants. False, without
// creating a file, for another format code or an empty image; false when the
// file cannot be opened or written or a library reports an error (a file that
// was opened is closed on every path and may then be incomplete).
bool SaveImageFile(const ImageBuffer& image, const char* path, int32_t format);

// The BMP writer: file header, the image's information header, the colour
// table for 8 bits, then the pixel block as it lies in memory (so a caller
// that wants a normal bottom-up bitmap reverses the rows first). 1 when every
// byte was written and the file closed, else 0.
int SaveBmp(const ImageBuffer& image, const char* path);

} // namespace vexlor::fileio
