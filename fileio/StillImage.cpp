/*
 * Saves an image buffer under a numeric format code. A constant table pairs each code with a file
 * kind, a writer and a quality; SaveImageFile finds the conversion for that kind and the image's
 * depth, then hands both to the writer. BMP goes through a converted temporary image into SaveBmp,
 * while raw output is the pixel block as it stands.
 */
#include "fileio/StillImage.h"

#include <array>

#include "fileio/BmpRecords.h"
#include "fileio/OutputFile.h"
#include "fileio/Writers.h"
#include "vexlor/VexlorSdk.h"

namespace vexlor::fileio {

namespace {

using Writer = bool (*)(const ImageBuffer&, const Conversion&, const char*, int);

struct FormatEntry {
    FileKind kind;
    Writer writer;
    int quality; // JPEG only
};

// Indexed by the format code of Vexlor_SaveImage.
constexpr std::array<FormatEntry, 7> kFormats{{
    {FileKind::Bmp, WriteBmpFile, 0},
    {FileKind::Raw, WriteRawFile, 0},
    {FileKind::Jpeg, WriteJpegFile, 100},
    {FileKind::Jpeg, WriteJpegFile, 70},
    {FileKind::Jpeg, WriteJpegFile, 20},
    {FileKind::Png, WritePngFile, 0},
    {FileKind::Tiff, WriteTiffFile, 0},
}};
// Catches a row added or dropped, but not a changed order, which would silently select another
// writer.
static_assert(VEXLOR_FILE_TIFF + 1 == kFormats.size(), "one entry per format code");

constexpr uint32_t kPaletteBytes = kPaletteEntries * sizeof(RgbQuad);
constexpr uint32_t kHeadersBytes = sizeof(BitmapFileHeader) + sizeof(BitmapInfoHeader);

} // namespace

bool SaveImageFile(const ImageBuffer& image, const char* path, int32_t format) {
    // The range test must precede the cast below, where a negative code would become a huge index.
    if (format < 0 || format >= static_cast<int32_t>(kFormats.size()) || image.Empty()) {
        return false;
    }
    const FormatEntry& entry = kFormats[static_cast<size_t>(format)];
    const Conversion* conversion = FindConversion(entry.kind, image.BitsPerPixel());
    if (conversion == nullptr || path == nullptr) {
        return false;
    }
    return entry.writer(image, *conversion, path, entry.quality);
}

int SaveBmp(const ImageBuffer& image, const char* path) {
    if (image.Empty()) {
        return 0;
    }
    COutputFile file(path, true);
    if (!file.IsOpen()) {
        return 0;
    }
    const bool palette = image.BitsPerPixel() <= 8;
    BitmapFileHeader header;
    // Pixels start after both headers, at 14 + 40 = 54 bytes, or kPaletteBytes later with a colour
    // table.
    header.offBits = kHeadersBytes + (palette ? kPaletteBytes : 0);
    header.size = header.offBits + static_cast<uint32_t>(image.ByteSize());
    file.Write(&header, sizeof header);
    file.Write(&image.Header(), sizeof(BitmapInfoHeader));
    if (palette) {
        file.Write(image.Palette().data(), kPaletteBytes);
    }
    file.Write(image.Pixels(), image.ByteSize());
    // No write above is checked on its own, so the result for the whole file rests on Close.
    return file.Close() ? 1 : 0;
}

bool WriteBmpFile(const ImageBuffer& image, const Conversion& conversion, const char* path, int) {
    ImageBuffer bottomUp;
    if (bottomUp.CreateLike(&image) == 0) {
        return false;
    }
    // Rows are spaced by the buffer's own pitch, because SaveBmp writes its block exactly as it
    // lies.
    ConvertImage(conversion, image, bottomUp.Pixels(), static_cast<size_t>(bottomUp.Pitch()));
    return SaveBmp(bottomUp, path) != 0;
}

// Ignores the conversion, yet SaveImageFile still requires one to exist for this kind and depth.
bool WriteRawFile(const ImageBuffer& image, const Conversion&, const char* path, int) {
    COutputFile file(path, true);
    if (!file.IsOpen()) {
        return false;
    }
    file.Write(image.Pixels(), image.ByteSize());
    return file.Close();
}

} // namespace vexlor::fileio
