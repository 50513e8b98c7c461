/*
 * Decodes PNG, JPEG and TIFF files with libpng, libjpeg and libtiff and returns their properties
 * and samples as plain results. ReadPng and ReadJpeg go through DecodeFile, which opens the file
 * and runs a C-style decoder that fills a raw struct with a malloc buffer; they copy that buffer
 * into the result and free it. ReadTiff talks to libtiff directly, because its errors come back as
 * return values instead of jumps. A file that cannot be opened or decoded gives a result whose ok
 * is false.
 */
#include "fileio/LibraryReaders.h"

#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

namespace vexlor::test {

// Gives an empty vector when the file cannot be opened.
std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

namespace {

// The decoders' error paths jump out of the library; these functions hold
// plain C data only, and their results are copied into C++ containers after.
struct PngRaw {
    png_uint_32 width, height;
    int bitDepth, colorType, channels, interlace;
    size_t rowBytes;
    unsigned char* data;
};

// On success the caller owns out->data and must free it; on failure it is null. It has to be null
// on entry too, because the error branch frees it even when the jump comes before the allocation.
int DecodePng(std::FILE* file, PngRaw* out) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) {
        return 0;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return 0;
    }
    // libpng errors from here on land in this branch. png and info are set before it and not
    // changed until they are destroyed, and the buffer is reached through out, so all three are
    // still valid after the jump.
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::free(out->data);
        out->data = nullptr;
        return 0;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    out->width = png_get_image_width(png, info);
    out->height = png_get_image_height(png, info);
    out->bitDepth = png_get_bit_depth(png, info);
    out->colorType = png_get_color_type(png, info);
    out->channels = png_get_channels(png, info);
    out->interlace = png_get_interlace_type(png, info);
    // No conversion is requested, so rows keep the file's own sample format: a 16-bit sample stays
    // two bytes, high byte first, and a palette image yields indices.
    out->rowBytes = png_get_rowbytes(png, info);
    out->data = static_cast<unsigned char*>(std::malloc(out->rowBytes * out->height));
    if (out->data == nullptr) {
        // Does not return; it jumps to the branch above, which releases the libpng structs.
        png_error(png, "out of memory");
    }
    for (png_uint_32 y = 0; y < out->height; ++y) {
        png_read_row(png, out->data + y * out->rowBytes, nullptr);
    }
    // Reads on to the end chunk, so a file cut off after its last row fails as well.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return 1;
}

// base has to stay the first member: libjpeg knows only the address of base, and JpegExit casts it
// back to the whole struct.
struct JpegError {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

// Replaces the library's default handler, which would end the process. libjpeg does not expect
// error_exit to return, so it has to jump.
void JpegExit(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

struct JpegRaw {
    JDIMENSION width, height;
    int components, colorSpace, progressive;
    unsigned char* data;
};

int DecodeJpeg(std::FILE* file, JpegRaw* out) {
    jpeg_decompress_struct cinfo;
    JpegError error;
    cinfo.err = jpeg_std_error(&error.base);
    error.base.error_exit = JpegExit;
    // Set before the decompressor is created, because creating it can already raise an error.
    if (setjmp(error.jump) != 0) {
        jpeg_destroy_decompress(&cinfo);
        std::free(out->data);
        out->data = nullptr;
        return 0;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, file);
    jpeg_read_header(&cinfo, TRUE);
    // This is the colour space stored in the file, while components below describes the decoded
    // output. An ordinary colour JPEG is thus reported as YCbCr but delivers three RGB samples per
    // pixel.
    out->colorSpace = cinfo.jpeg_color_space;
    out->progressive = cinfo.progressive_mode ? 1 : 0;
    jpeg_start_decompress(&cinfo);
    // The output dimensions are read after the start call, which settles them.
    out->width = cinfo.output_width;
    out->height = cinfo.output_height;
    out->components = cinfo.output_components;
    const size_t rowBytes = static_cast<size_t>(out->width) * static_cast<size_t>(out->components);
    out->data = static_cast<unsigned char*>(std::malloc(rowBytes * out->height));
    if (out->data == nullptr) {
        JpegExit(reinterpret_cast<j_common_ptr>(&cinfo));
    }
    // jpeg_read_scanlines advances output_scanline itself, which both moves the row pointer and
    // ends the loop.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out->data + cinfo.output_scanline * rowBytes;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return 1;
}

// The decoder catches its own jumps and returns normally, so the file is closed after a failure
// too.
template <typename Raw>
bool DecodeFile(const std::string& path, int (*decode)(std::FILE*, Raw*), Raw& raw) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    const bool ok = decode(file, &raw) != 0;
    std::fclose(file);
    return ok;
}

} // namespace

DecodedPng ReadPng(const std::string& path) {
    DecodedPng result;
    // Zeroed so that data is null if the file does not open or the decoder fails early; the free
    // at the end then does nothing.
    PngRaw raw{};
    result.ok = DecodeFile(path, DecodePng, raw);
    if (result.ok) {
        result.width = raw.width;
        result.height = raw.height;
        result.bitDepth = raw.bitDepth;
        result.colorType = raw.colorType;
        result.channels = raw.channels;
        result.interlaced = raw.interlace != PNG_INTERLACE_NONE;
        result.rowBytes = raw.rowBytes;
        result.pixels.assign(raw.data, raw.data + raw.rowBytes * raw.height);
    }
    std::free(raw.data);
    return result;
}

DecodedJpeg ReadJpeg(const std::string& path) {
    DecodedJpeg result;
    JpegRaw raw{};
    result.ok = DecodeFile(path, DecodeJpeg, raw);
    if (result.ok) {
        result.width = raw.width;
        result.height = raw.height;
        result.components = raw.components;
        result.colorSpace = raw.colorSpace;
        result.progressive = raw.progressive != 0;
        result.pixels.assign(raw.data, raw.data + static_cast<size_t>(raw.width) * raw.height *
                                                      static_cast<size_t>(raw.components));
    }
    std::free(raw.data);
    return result;
}

DecodedTiff ReadTiff(const std::string& path) {
    DecodedTiff result;
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr) {
        return result;
    }
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &result.width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &result.height);
    // The defaulted calls supply the TIFF standard's value when a tag is absent, such as 1 bit per
    // sample. The plain calls leave the field of result as it was.
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &result.bitsPerSample);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &result.samplesPerPixel);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &result.photometric);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &result.compression);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &result.planar);
    result.strips = TIFFNumberOfStrips(tiff);
    uint16_t extraCount = 0;
    const uint16_t* extraKinds = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds) == 1) {
        // The array belongs to libtiff, so it is copied before the file is closed.
        result.extraSamples.assign(extraKinds, extraKinds + extraCount);
    }
    // Only strip 0 is read, and ok needs its full decoded size. One strip of 4 x 3 pixels in 8-bit
    // RGB must give 36 bytes; callers can tell from strips whether that is the whole picture.
    const tmsize_t size = TIFFStripSize(tiff);
    if (size > 0) {
        result.strip.resize(static_cast<size_t>(size));
        result.ok = TIFFReadEncodedStrip(tiff, 0, result.strip.data(), size) == size;
    }
    TIFFClose(tiff);
    return result;
}

} // namespace vexlor::test
