// JPEG through libjpeg. libjpeg reports errors by calling error_exit, which
// must not return; ours jumps back into CompressJpeg. Everything between the
// setjmp and the library calls is plain C data, so the jump skips no
// destructor: the row buffer and the file belong to the caller.
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <new>

#include <jpeglib.h>

#include "fileio/OutputFile.h"
#include "fileio/Writers.h"

namespace vexlor::fileio {

namespace {

struct JpegErrorManager {
    jpeg_error_mgr base; // first, so the library's pointer is ours
    std::jmp_buf jump;
};

void JpegErrorExit(j_common_ptr cinfo) {
    (*cinfo->err->output_message)(cinfo);
    std::longjmp(reinterpret_cast<JpegErrorManager*>(cinfo->err)->jump, 1);
}

struct JpegJob {
    std::FILE* file;
    const ImageBuffer* image;
    const Conversion* conversion;
    uint8_t* row; // width x components bytes
    int components;
    int quality;
};

// 1 when the whole image was compressed, 0 when libjpeg reported an error.
int CompressJpeg(const JpegJob& job) {
    jpeg_compress_struct cinfo;
    JpegErrorManager error;
    cinfo.err = jpeg_std_error(&error.base);
    error.base.error_exit = JpegErrorExit;
    if (setjmp(error.jump) != 0) {
        jpeg_destroy_compress(&cinfo);
        return 0;
    }
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, job.file);
    cinfo.image_width = static_cast<JDIMENSION>(job.image->Width());
    cinfo.image_height = static_cast<JDIMENSION>(job.image->Height());
    cinfo.input_components = job.components;
    cinfo.in_color_space = job.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, job.quality, TRUE);
    jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    // Top line first, each row converted as it is needed.
    for (int32_t y = 0; y < job.image->Height(); ++y) {
        ConvertRow(*job.conversion, job.image->Row(y), job.image->BitsPerPixel(),
                   job.image->Width(), job.row);
        JSAMPROW row = job.row;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return 1;
}

} // namespace

bool WriteJpegFile(const ImageBuffer& image, const Conversion& conversion, const char* path,
                   int quality) {
    const size_t rowBytes =
        static_cast<size_t>(image.Width()) *
        static_cast<size_t>(DestinationBytesPerPixel(conversion, image.BitsPerPixel()));
    std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[rowBytes]);
    if (row == nullptr) {
        return false;
    }
    COutputFile file(path, false);
    if (!file.IsOpen()) {
        return false;
    }
    const JpegJob job{file.Stream(), &image, &conversion, row.get(), conversion.channels, quality};
    const bool compressed = CompressJpeg(job) != 0;
    return file.Close() && compressed;
}

} // namespace vexlor::fileio
