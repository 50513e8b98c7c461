// PNG through libpng. libpng reports errors through our handler, which prints
// the message and jumps back into WritePngStream. Between the setjmp and the
// library calls there is only plain C data, so the jump skips no destructor:
// the buffers and the file belong to the caller.
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <new>

#include <png.h>

#include "fileio/OutputFile.h"
#include "fileio/Writers.h"

namespace vexlor::fileio {

namespace {

void PngError(png_structp png, png_const_charp message) {
    std::fprintf(stderr, "libpng error: %s\n", message);
    png_longjmp(png, 1);
}

struct PngJob {
    std::FILE* file;
    png_uint_32 width;
    png_uint_32 height;
    int bitDepth;
    int colorType;
    png_bytepp rows; // null when the buffers could not be allocated
};

// 1 when the image and the end chunk were written, 0 on any error.
int WritePngStream(const PngJob& job) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, nullptr);
    if (png == nullptr) {
        return 0;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return 0;
    }
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return 0;
    }
    if (job.rows == nullptr) {
        png_error(png, "Voduvodez: Out of memory");
    }
    png_init_io(png, job.file);
    png_set_IHDR(png, info, job.width, job.height, job.bitDepth, job.colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Memory holds B, G, R; PNG stores R, G, B.
    png_set_bgr(png);
    png_write_image(png, job.rows);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return 1;
}

int PngColorType(int channels) {
    switch (channels) {
    case 1:
        return PNG_COLOR_TYPE_GRAY;
    case 3:
        return PNG_COLOR_TYPE_RGB;
    default:
        return PNG_COLOR_TYPE_RGB_ALPHA;
    }
}

} // namespace

bool WritePngFile(const ImageBuffer& image, const Conversion& conversion, const char* path, int) {
    const uint16_t bits = image.BitsPerPixel();
    const int sampleBytes = DestinationSampleBytes(conversion, bits);
    const int pixelBytes = DestinationBytesPerPixel(conversion, bits);
    const auto height = static_cast<size_t>(image.Height());

    // The converted image (unless the pixel block is written as it is), then
    // one row pointer per row, top line first. libpng copies each row before
    // transforming it, so the image itself is only read.
    std::unique_ptr<uint8_t[]> converted;
    const uint8_t* pixels = image.Pixels();
    auto pitch = static_cast<size_t>(image.Pitch());
    bool allocated = true;
    if (!conversion.asIs) {
        pitch = static_cast<size_t>(ImageBuffer::PitchFor(image.Width(), pixelBytes * 8));
        converted.reset(new (std::nothrow) uint8_t[pitch * height]);
        allocated = converted != nullptr;
        if (allocated) {
            ConvertImage(conversion, image, converted.get(), pitch);
            pixels = converted.get();
        }
    }
    std::unique_ptr<png_bytep[]> rows(allocated ? new (std::nothrow) png_bytep[height] : nullptr);
    if (rows != nullptr) {
        for (size_t y = 0; y < height; ++y) {
            rows[y] = const_cast<png_bytep>(pixels + y * pitch);
        }
    }

    COutputFile file(path, false);
    if (!file.IsOpen()) {
        return false;
    }
    const PngJob job{file.Stream(),
                     static_cast<png_uint_32>(image.Width()),
                     static_cast<png_uint_32>(image.Height()),
                     sampleBytes * 8,
                     PngColorType(pixelBytes / sampleBytes),
                     rows.get()};
    const bool written = WritePngStream(job) != 0;
    return file.Close() && written;
}

} // namespace vexlor::fileio
