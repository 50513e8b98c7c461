// The writers behind SaveImageFile. Each takes the output image and the
// conversion of its format and depth, keeps all its state in the call, and
// returns true when the file was written completely.
#pragma once

#include "fileio/Conversion.h"
#include "imaging/ImageBuffer.h"

namespace vexlor::fileio {

bool WriteBmpFile(const ImageBuffer& image, const Conversion& conversion, const char* path,
                  int quality);
bool WriteRawFile(const ImageBuffer& image, const Conversion& conversion, const char* path,
                  int quality);
// libjpeg, progressive, quality 1-100.
bool WriteJpegFile(const ImageBuffer& image, const Conversion& conversion, const char* path,
                   int quality);
bool WritePngFile(const ImageBuffer& image, const Conversion& conversion, const char* path,
                  int quality);
bool WriteTiffFile(const ImageBuffer& image, const Conversion& conversion, const char* path,
                   int quality);

} // namespace vexlor::fileio
