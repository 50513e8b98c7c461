// TIFF through libtiff: one uncompressed strip of tightly packed rows. The
// error and warning handlers are attached to this one file (TIFFOpenExt), so
// concurrent saves do not share them.
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <new>

#include <tiffio.h>

#include "fileio/Writers.h"

namespace vexlor::fileio {

namespace {

struct TiffCallState {
    bool failed = false;
};

int TiffError(TIFF*, void* user, const char* module, const char* format, va_list args) {
    static_cast<TiffCallState*>(user)->failed = true;
    std::fprintf(stderr, "libtiff error: %s: ", module != nullptr ? module : "");
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    return 1; // handled: the process-wide handler is not called
}

int TiffWarning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
struct TiffOptionsDeleter {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

} // namespace

bool WriteTiffFile(const ImageBuffer& image, const Conversion& conversion, const char* path, int) {
    const uint16_t bits = image.BitsPerPixel();
    const int sampleBytes = DestinationSampleBytes(conversion, bits);
    const int pixelBytes = DestinationBytesPerPixel(conversion, bits);
    const size_t rowBytes = static_cast<size_t>(image.Width()) * static_cast<size_t>(pixelBytes);
    const size_t stripBytes = rowBytes * static_cast<size_t>(image.Height());
    std::unique_ptr<uint8_t[]> strip(new (std::nothrow) uint8_t[stripBytes]);
    if (strip == nullptr) {
        return false;
    }
    ConvertImage(conversion, image, strip.get(), rowBytes);

    TiffCallState state;
    std::unique_ptr<TIFFOpenOptions, TiffOptionsDeleter> options(TIFFOpenOptionsAlloc());
    if (options == nullptr) {
        return false;
    }
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), TiffError, &state);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), TiffWarning, &state);
    std::unique_ptr<TIFF, TiffCloser> tiff(TIFFOpenExt(path, "w", options.get()));
    if (tiff == nullptr) {
        return false;
    }
    const int samples = pixelBytes / sampleBytes;
    TIFF* t = tiff.get();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(image.Width()));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(image.Height()));
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, sampleBytes * 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, samples == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
    if (samples == 4) {
        // Say what the fourth sample is, as the format requires: opaque alpha
        // from 64-bit images, an unused 0 from 32-bit ones.
        const uint16_t extra = sampleBytes == 2 ? EXTRASAMPLE_UNASSALPHA : EXTRASAMPLE_UNSPECIFIED;
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    const bool written =
        TIFFWriteEncodedStrip(t, 0, strip.get(), static_cast<tmsize_t>(stripBytes)) >= 0;
    const bool flushed = TIFFFlush(t) == 1;
    tiff.reset();
    return written && flushed && !state.failed;
}

} // namespace vexlor::fileio
