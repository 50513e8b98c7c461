// Still image files written from ImageBuffers of every output depth and read
// back with readers we did not write: libpng, libtiff and libjpeg in both
// builds, Python's PIL for BMP natively.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include "fileio/LibraryReaders.h"
#include "fileio/StillImage.h"
#include "vexlor/VexlorSdk.h"

namespace vexlor {
namespace {

using fileio::SaveImageFile;
using test::TempDir;

// Each depth stands for one layout of samples: 8 and 16 are one grey channel, 24 and 48 three
// colour channels, 32 and 64 four. SampleBytes and Channels derive that layout, so a depth added
// here has to fit their rules too.
constexpr int32_t kDepths[] = {8, 16, 24, 32, 48, 64};

// The sample size cannot be worked out from the pixel size alone: 32 bits are four one-byte
// samples, not two of 16 bits. The two-byte depths are therefore listed, and any other depth
// counts as one byte per sample.
int SampleBytes(int bits) {
    return bits == 16 || bits == 48 || bits == 64 ? 2 : 1;
}
// Bytes per pixel divided by bytes per sample: 48 / 8 / 2 = 3, 64 / 8 / 2 = 4, 32 / 8 / 1 = 4 and
// 16 / 8 / 2 = 1.
int Channels(int bits) {
    return bits / 8 / SampleBytes(bits);
}
// The largest value one sample can hold, which the PNG test expects as opaque alpha: 0xFF at 32
// bits and 0xFFFF at 64.
uint32_t FullScale(int bits) {
    return SampleBytes(bits) == 2 ? 0xFFFFu : 0xFFu;
}

// Channel counts samples in memory order, which is blue, green, red for colour images. A two-byte
// sample is put together low byte first, whatever the byte order of the host. Coordinates are not
// checked here, so callers stay inside the image.
uint32_t GetSample(const ImageBuffer& image, int32_t x, int32_t y, int channel) {
    const int bytes = SampleBytes(image.BitsPerPixel());
    const uint8_t* p = image.Row(y) + x * image.BytesPerPixel() + channel * bytes;
    return bytes == 2 ? static_cast<uint32_t>(p[0] | p[1] << 8) : p[0];
}

// The counterpart of GetSample with the same addressing. Bits that do not fit are dropped: a
// one-byte sample keeps the low 8 bits of value, a two-byte sample the low 16.
void SetSample(ImageBuffer& image, int32_t x, int32_t y, int channel, uint32_t value) {
    const int bytes = SampleBytes(image.BitsPerPixel());
    uint8_t* p = image.Row(y) + x * image.BytesPerPixel() + channel * bytes;
    p[0] = static_cast<uint8_t>(value);
    if (bytes == 2) {
        p[1] = static_cast<uint8_t>(value >> 8);
    }
}

// Every sample differs from its neighbours in both bytes; the fourth channel
// stays 0 as the pipeline leaves it.
uint32_t Busy(int bits, int32_t x, int32_t y, int c) {
    // Worked out for x = 1, y = 0, c = 0: high is 37 + 11 = 48 (0x30) and low is 5 + 0x34 = 57
    // (0x39). A 16-bit sample becomes 0x3039, an 8-bit one 0x30. The different factors for x, y
    // and c make shifted rows, columns or channels show up as wrong values.
    const auto high = static_cast<uint32_t>(x * 37 + y * 91 + c * 53 + 11) & 0xFFu;
    const auto low = static_cast<uint32_t>(x * 5 + y * 3 + c * 7 + 0x34) & 0xFFu;
    return SampleBytes(bits) == 2 ? high << 8 | low : high;
}

// Smooth ramps that JPEG keeps well; rows differ strongly, so a picture
// stored upside down shows.
uint32_t Smooth(int bits, int32_t x, int32_t y, int c) {
    // Level has to stay below 256 or the ramp wraps into a hard edge that JPEG keeps badly. At 64
    // x 48 with three channels the largest is 63 + 2 * 47 + 40 * 2 = 237. For 16-bit samples the
    // level is the high byte, the part JpegError compares.
    const auto level = static_cast<uint32_t>(x + 2 * y + 40 * c);
    return SampleBytes(bits) == 2 ? level << 8 | 0x80u : level;
}

using PatternFn = uint32_t (*)(int, int32_t, int32_t, int);

// Fills each sample through SetSample and leaves row padding alone. A failed Create is reported
// with EXPECT because the ASSERT macros need a function that returns void.
std::unique_ptr<ImageBuffer> MakeImage(int32_t width, int32_t height, int bits,
                                       PatternFn pattern = Busy) {
    auto image = std::make_unique<ImageBuffer>();
    EXPECT_EQ(image->Create(width, height, bits), 1);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            for (int c = 0; c < Channels(bits); ++c) {
                // The zero in the fourth channel matters to the tests: where a file must hold
                // opaque alpha, a writer that merely copied the memory would store 0 and fail the
                // comparison.
                SetSample(*image, x, y, c, c == 3 ? 0 : pattern(bits, x, y, c));
            }
        }
    }
    return image;
}

// The channel a reader sees at position i of an R, G, B[, A] pixel.
uint32_t SourceOfOutputChannel(const ImageBuffer& image, int32_t x, int32_t y, int i) {
    // Memory holds blue first, so 2 - i exchanges the ends: i = 0 (red) reads channel 2 and i = 2
    // (blue) reads channel 0. For colour images i must be 0 to 2; the fourth sample has no place
    // in this mapping, and callers handle it themselves. A grey image gives its one channel for
    // any i.
    return Channels(image.BitsPerPixel()) == 1 ? GetSample(image, x, y, 0)
                                               : GetSample(image, x, y, 2 - i);
}

std::string Name(int bits) {
    return std::to_string(bits) + "-bit";
}

// Compares a decoded block (rows rowBytes apart, top line first, channels in
// R, G, B order, then `fourth`) with the image.
void ExpectTopDownRgb(const uint8_t* block, size_t rowBytes, bool bigEndian, uint32_t fourth,
                      const ImageBuffer& image) {
    // The layout is taken from the image, not from the file, so callers first check that the
    // decoded block has the same channel count or size. Otherwise the offsets below would point at
    // the wrong samples or past the end of the block.
    const int bits = image.BitsPerPixel();
    const int bytes = SampleBytes(bits);
    const int channels = Channels(bits);
    for (int32_t y = 0; y < image.Height(); ++y) {
        for (int32_t x = 0; x < image.Width(); ++x) {
            for (int i = 0; i < channels; ++i) {
                // Rows are found through rowBytes and samples within a row are packed. At 48 bits,
                // x = 2 and i = 1 give (2 * 3 + 1) * 2 = byte 14 of the row.
                const uint8_t* p = block + static_cast<size_t>(y) * rowBytes +
                                   static_cast<size_t>((x * channels + i) * bytes);
                uint32_t stored = p[0];
                if (bytes == 2) {
                    // The PNG reader hands over 16-bit samples as stored, high byte first. The
                    // TIFF reader hands them over in host order, which is read here as low byte
                    // first.
                    stored = bigEndian ? static_cast<uint32_t>(p[0] << 8 | p[1])
                                       : static_cast<uint32_t>(p[0] | p[1] << 8);
                }
                // The image holds 0 in its fourth channel while a file may hold opaque alpha, so
                // the caller states the value that its format and depth require.
                const uint32_t expected = i == 3 ? fourth : SourceOfOutputChannel(image, x, y, i);
                // ASSERT leaves this helper at the first wrong sample, which avoids one message
                // per pixel. The calling test itself goes on with its next depth.
                ASSERT_EQ(stored, expected) << x << "," << y << " channel " << i;
            }
        }
    }
}

TEST(StillImageFile, PngKeepsEveryDepthTopLineFirstWithOpaqueAlpha) {
    TempDir dir;
    for (int bits : kDepths) {
        SCOPED_TRACE(Name(bits));
        auto image = MakeImage(5, 3, bits);
        const std::string path = dir.File(Name(bits) + ".png");
        ASSERT_TRUE(SaveImageFile(*image, path.c_str(), VEXLOR_FILE_PNG));
        const test::DecodedPng png = test::ReadPng(path);
        ASSERT_TRUE(png.ok);
        EXPECT_EQ(png.width, 5u);
        EXPECT_EQ(png.height, 3u);
        EXPECT_FALSE(png.interlaced);
        const int bytes = SampleBytes(bits);
        const int channels = Channels(bits);
        // PNG counts bits per sample, not per pixel: a 48-bit image has bit depth 8 * 2 = 16 and
        // the three channels show in the colour type.
        EXPECT_EQ(png.bitDepth, 8 * bytes);
        const int expectedType = channels == 1   ? PNG_COLOR_TYPE_GRAY
                                 : channels == 3 ? PNG_COLOR_TYPE_RGB
                                                 : PNG_COLOR_TYPE_RGB_ALPHA;
        // An ASSERT because the colour type fixes the number of channels, and the comparison after
        // it steps through the pixels with the channel count of the image.
        ASSERT_EQ(png.colorType, expectedType);
        ExpectTopDownRgb(png.pixels.data(), png.rowBytes, true, FullScale(bits), *image);
    }
}

TEST(StillImageFile, SixteenBitPngStoresTheHighByteFirst) {
    TempDir dir;
    ImageBuffer image;
    ASSERT_EQ(image.Create(2, 1, 16), 1);
    // Two different bytes, so that an exchange of them is visible. The second pixel is left unset
    // and its value is not checked.
    SetSample(image, 0, 0, 0, 0x1234);
    const std::string png = dir.File("grey.png");
    const std::string raw = dir.File("grey.raw");
    ASSERT_TRUE(SaveImageFile(image, png.c_str(), VEXLOR_FILE_PNG));
    ASSERT_TRUE(SaveImageFile(image, raw.c_str(), VEXLOR_FILE_RAW));
    const test::DecodedPng decoded = test::ReadPng(png);
    ASSERT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.pixels[0], 0x12);
    EXPECT_EQ(decoded.pixels[1], 0x34);
    // The raw file keeps memory order: little-endian.
    const std::vector<uint8_t> bytes = test::ReadFileBytes(raw);
    // Two pixels of two bytes fill a row of four, so this raw file has no padding.
    ASSERT_EQ(bytes.size(), 4u);
    EXPECT_EQ(bytes[0], 0x34);
    EXPECT_EQ(bytes[1], 0x12);
}

TEST(StillImageFile, TiffPacksRowsTopLineFirstInRgbOrder) {
    TempDir dir;
    for (int bits : kDepths) {
        SCOPED_TRACE(Name(bits));
        // Width 5 pads the rows of every depth but 32 and 64 bits in memory.
        auto image = MakeImage(5, 3, bits);
        const std::string path = dir.File(Name(bits) + ".tif");
        ASSERT_TRUE(SaveImageFile(*image, path.c_str(), VEXLOR_FILE_TIFF));
        const test::DecodedTiff tiff = test::ReadTiff(path);
        ASSERT_TRUE(tiff.ok);
        const int bytes = SampleBytes(bits);
        const int channels = Channels(bits);
        EXPECT_EQ(tiff.width, 5u);
        EXPECT_EQ(tiff.height, 3u);
        EXPECT_EQ(tiff.strips, 1u);
        EXPECT_EQ(tiff.compression, COMPRESSION_NONE);
        EXPECT_EQ(tiff.planar, PLANARCONFIG_CONTIG);
        EXPECT_EQ(tiff.bitsPerSample, 8 * bytes);
        EXPECT_EQ(tiff.samplesPerPixel, channels);
        EXPECT_EQ(tiff.photometric, channels == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
        // An RGB TIFF accounts for three samples, so a fourth has to be declared as an extra one.
        // The kind goes with the stored value: 65535 at 64 bits is declared as unassociated alpha,
        // while the 0 at 32 bits is left unspecified, since as alpha it would make the picture
        // fully transparent.
        if (channels == 4) {
            ASSERT_EQ(tiff.extraSamples.size(), 1u);
            EXPECT_EQ(tiff.extraSamples[0],
                      bits == 64 ? EXTRASAMPLE_UNASSALPHA : EXTRASAMPLE_UNSPECIFIED);
        } else {
            EXPECT_TRUE(tiff.extraSamples.empty());
        }
        // The packed row length without the padding of the image in memory: at 24 bits 5 * 3 * 1 =
        // 15 bytes, so the strip must have 45. The size check also keeps the comparison below
        // inside the strip.
        const size_t rowBytes = static_cast<size_t>(5 * channels * bytes);
        ASSERT_EQ(tiff.strip.size(), rowBytes * 3);
        // The fourth sample: 0 from 32 bits, opaque 65535 from 64.
        ExpectTopDownRgb(tiff.strip.data(), rowBytes, false, bits == 64 ? 0xFFFFu : 0u, *image);
    }
}

TEST(StillImageFile, RawIsThePixelBlockWithItsPadding) {
    TempDir dir;
    for (int bits : kDepths) {
        SCOPED_TRACE(Name(bits));
        auto image = MakeImage(5, 3, bits);
        const std::string path = dir.File(Name(bits) + ".raw");
        ASSERT_TRUE(SaveImageFile(*image, path.c_str(), VEXLOR_FILE_RAW));
        const std::vector<uint8_t> bytes = test::ReadFileBytes(path);
        // There is no header, so the size must match the pixel block exactly. The check comes
        // first because memcmp then reads that many bytes from both sides. Rows stay in memory
        // order and the padding bytes are compared too.
        ASSERT_EQ(bytes.size(), image->ByteSize());
        EXPECT_EQ(std::memcmp(bytes.data(), image->Pixels(), bytes.size()), 0);
    }
}

// Reads a little-endian 32-bit field of the BMP headers; at + 3 must lie inside b. The size 102 of
// a 5 x 3 file at 24 bits (54 + 3 rows of 16) is stored as 66 00 00 00 in hex.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | b[at + 3] << 24);
}

TEST(StillImageFile, BmpStoresTheBottomLineFirstAfterItsHeaders) {
    TempDir dir;
    for (int bits : kDepths) {
        SCOPED_TRACE(Name(bits));
        auto image = MakeImage(5, 3, bits);
        const std::string path = dir.File(Name(bits) + ".bmp");
        ASSERT_TRUE(SaveImageFile(*image, path.c_str(), VEXLOR_FILE_BMP));
        const std::vector<uint8_t> b = test::ReadFileBytes(path);
        // 14 bytes of file header and 40 of information header make 54. The 8-bit file adds a
        // palette of 256 entries of 4 bytes: 54 + 1024 = 1078.
        const size_t offset = bits == 8 ? 1078 : 54;
        const size_t pitch = static_cast<size_t>(image->Pitch());
        ASSERT_EQ(b.size(), offset + 3 * pitch);
        EXPECT_EQ(b[0], 'B');
        EXPECT_EQ(b[1], 'M');
        // The fields of the file header: the size of the whole file at byte 2, the reserved words
        // at 6 and the offset of the pixels at 10.
        EXPECT_EQ(Le32(b, 2), b.size());
        EXPECT_EQ(Le32(b, 6), 0u);
        EXPECT_EQ(Le32(b, 10), offset);
        // The image's own information header, bit count included.
        EXPECT_EQ(std::memcmp(&b[14], &image->Header(), 40), 0);
        // The bit count lies 14 bytes into the information header, which itself begins at byte 14.
        EXPECT_EQ(b[28] | b[29] << 8, bits);
        if (bits == 8) {
            for (size_t i = 0; i < 256; ++i) {
                // Entry i is the grey of level i, with the fourth byte 0, so a stored pixel value
                // is shown as its own brightness.
                const uint8_t entry[4] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i),
                                          static_cast<uint8_t>(i), 0};
                ASSERT_EQ(std::memcmp(&b[54 + 4 * i], entry, 4), 0) << i;
            }
        }
        // Stored row 0 is image row 2, the bottom line. Whole pitches are compared, so the padding
        // has to be written as it is in memory.
        for (int32_t row = 0; row < 3; ++row) {
            EXPECT_EQ(std::memcmp(&b[offset + static_cast<size_t>(row) * pitch],
                                  image->Row(2 - row), pitch),
                      0)
                << "stored row " << row;
        }
    }
}

TEST(StillImageFile, BmpOfAFullFrameHasTheSizesOfTheFormat) {
    TempDir dir;
    const struct {
        int bits;
        uintmax_t size;
    } cases[] = {{8, 328758}, {24, 54 + 983040}};
    for (const auto& c : cases) {
        auto image = MakeImage(640, 512, c.bits);
        const std::string path = dir.File(Name(c.bits) + ".bmp");
        ASSERT_TRUE(SaveImageFile(*image, path.c_str(), VEXLOR_FILE_BMP));
        EXPECT_EQ(std::filesystem::file_size(path), c.size) << Name(c.bits);
    }
}

TEST(StillImageFile, BmpReadsBackWithPil) {
#ifdef _WIN32
    GTEST_SKIP() << "Debian's python3-pil reads the files of the native build";
#else
    TempDir dir;
    for (int bits : {8, 24, 32}) {
        SCOPED_TRACE(Name(bits));
        auto image = MakeImage(5, 3, bits);
        const std::string bmp = dir.File(Name(bits) + ".bmp");
        const std::string pixels = dir.File(Name(bits) + ".pil");
        const std::string info = dir.File(Name(bits) + ".txt");
        ASSERT_TRUE(SaveImageFile(*image, bmp.c_str(), VEXLOR_FILE_BMP));
        // The script takes the three paths as arguments: the BMP to open, a file for the raw
        // pixels and a file for a line such as "RGB 5 3". Results come back through files because
        // std::system returns a status and no output.
        const std::string command =
            "/usr/bin/python3 -c \"import sys; from PIL import Image; im = "
            "Image.open(sys.argv[1]); "
            "open(sys.argv[2], 'wb').write(im.tobytes()); "
            "open(sys.argv[3], 'w').write('%s %d %d' % (im.mode, im.width, im.height))\" '" +
            bmp + "' '" + pixels + "' '" + info + "'";
        // A missing interpreter, a missing PIL and a picture that PIL refuses all end in a status
        // other than 0. The test stops here, as the two result files may then not exist.
        ASSERT_EQ(std::system(command.c_str()), 0);
        std::ifstream in(info);
        std::string mode;
        int width = 0;
        int height = 0;
        in >> mode >> width >> height;
        EXPECT_EQ(mode, bits == 8 ? "L" : "RGB");
        EXPECT_EQ(width, 5);
        EXPECT_EQ(height, 3);
        // PIL gives the picture top line first, R, G, B.
        const std::vector<uint8_t> decoded = test::ReadFileBytes(pixels);
        // PIL reports the 32-bit file as RGB too and leaves out the fourth byte, so both colour
        // depths are compared with three channels. Its rows are packed: x = 1, y = 2 starts at (2
        // * 5 + 1) * 3 = byte 33.
        const int channels = bits == 8 ? 1 : 3;
        ASSERT_EQ(decoded.size(), static_cast<size_t>(5 * 3 * channels));
        for (int32_t y = 0; y < 3; ++y) {
            for (int32_t x = 0; x < 5; ++x) {
                for (int i = 0; i < channels; ++i) {
                    ASSERT_EQ(decoded[static_cast<size_t>((y * 5 + x) * channels + i)],
                              SourceOfOutputChannel(*image, x, y, i))
                        << x << "," << y;
                }
            }
        }
    }
#endif
}

// Mean absolute difference between a decoded JPEG and the 8-bit samples the
// image should give (high bytes of 16-bit samples, R, G, B order).
double JpegError(const test::DecodedJpeg& jpeg, const ImageBuffer& image) {
    const int bits = image.BitsPerPixel();
    // A fourth channel has no counterpart in the JPEG, so 32 and 64 bits are compared with three
    // channels. The decoded picture must have the size and component count of the image, and the
    // image must not be empty, since the sum is divided by the number of samples.
    const int channels = Channels(bits) == 1 ? 1 : 3;
    double sum = 0;
    size_t n = 0;
    for (int32_t y = 0; y < image.Height(); ++y) {
        for (int32_t x = 0; x < image.Width(); ++x) {
            for (int i = 0; i < channels; ++i) {
                uint32_t expected = SourceOfOutputChannel(image, x, y, i);
                if (SampleBytes(bits) == 2) {
                    // 16-bit samples are reduced to their high byte: 0x2B80 is expected as 0x2B.
                    expected >>= 8;
                }
                const uint8_t got =
                    jpeg.pixels[static_cast<size_t>((y * image.Width() + x) * channels + i)];
                sum += std::abs(static_cast<double>(got) - static_cast<double>(expected));
                ++n;
            }
        }
    }
    return sum / static_cast<double>(n);
}

TEST(StillImageFile, JpegIsProgressiveTopLineFirstAtEveryDepth) {
    TempDir dir;
    for (int bits : kDepths) {
        SCOPED_TRACE(Name(bits));
        auto image = MakeImage(64, 48, bits, Smooth);
        const std::string path = dir.File(Name(bits) + ".jpg");
        ASSERT_TRUE(SaveImageFile(*image, path.c_str(), VEXLOR_FILE_JPEG_100));
        const test::DecodedJpeg jpeg = test::ReadJpeg(path);
        ASSERT_TRUE(jpeg.ok);
        EXPECT_TRUE(jpeg.progressive);
        EXPECT_EQ(jpeg.width, 64u);
        EXPECT_EQ(jpeg.height, 48u);
        const bool grey = Channels(bits) == 1;
        // JpegError indexes the pixels with the channel count of the image, so a different number
        // of components must end the test first.
        ASSERT_EQ(jpeg.components, grey ? 1 : 3);
        EXPECT_EQ(jpeg.colorSpace, grey ? JCS_GRAYSCALE : JCS_YCbCr);
        // Upside down or with R and B exchanged the error would be tens of levels.
        EXPECT_LT(JpegError(jpeg, *image), 2.0);
    }
}

TEST(StillImageFile, JpegQualityCodesOrderSizeAndFidelity) {
    TempDir dir;
    // The strong jumps of Busy give the lower qualities detail to lose. On a smooth picture the
    // sizes and errors could lie too close together to be told apart.
    auto image = MakeImage(64, 48, 24, Busy);
    uintmax_t sizes[3] = {};
    double errors[3] = {};
    const int32_t formats[3] = {VEXLOR_FILE_JPEG_100, VEXLOR_FILE_JPEG_70, VEXLOR_FILE_JPEG_20};
    for (int i = 0; i < 3; ++i) {
        const std::string path = dir.File(std::to_string(formats[i]) + ".jpg");
        ASSERT_TRUE(SaveImageFile(*image, path.c_str(), formats[i]));
        const test::DecodedJpeg jpeg = test::ReadJpeg(path);
        ASSERT_TRUE(jpeg.ok);
        EXPECT_TRUE(jpeg.progressive);
        sizes[i] = std::filesystem::file_size(path);
        errors[i] = JpegError(jpeg, *image);
    }
    // Sizes and errors are compared with each other, not with fixed numbers, which would depend on
    // the JPEG library. The order is strict, so two codes that gave the same quality would fail.
    EXPECT_GT(sizes[0], sizes[1]);
    EXPECT_GT(sizes[1], sizes[2]);
    EXPECT_LT(errors[0], errors[1]);
    EXPECT_LT(errors[1], errors[2]);
}

TEST(StillImageFile, UnknownFormatCodesCreateNoFile) {
    TempDir dir;
    auto image = MakeImage(4, 4, 24);
    for (int32_t format : {7, -1, 100}) {
        const std::string path = dir.File("f" + std::to_string(format));
        EXPECT_FALSE(SaveImageFile(*image, path.c_str(), format)) << format;
        // The return value alone is not enough: a file opened before the format code was refused
        // and then left behind would fail here.
        EXPECT_FALSE(std::filesystem::exists(path)) << format;
    }
}

TEST(StillImageFile, UnwritablePathsAndEmptyImagesFail) {
    TempDir dir;
    auto image = MakeImage(4, 4, 24);
    ImageBuffer empty;
    const std::string missing = dir.File("no-such-dir/file");
    // Counting from BMP to TIFF takes in each format code between them. A format with a code
    // outside this range would have to be added by hand.
    for (int32_t format = VEXLOR_FILE_BMP; format <= VEXLOR_FILE_TIFF; ++format) {
        SCOPED_TRACE(format);
        EXPECT_FALSE(SaveImageFile(*image, missing.c_str(), format));
        EXPECT_FALSE(SaveImageFile(*image, nullptr, format));
        const std::string path = dir.File("empty" + std::to_string(format));
        // This buffer never had Create called, so it has no pixels. The save has to fail without
        // leaving a file, even though the path itself can be written.
        EXPECT_FALSE(SaveImageFile(empty, path.c_str(), format));
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    EXPECT_EQ(fileio::SaveBmp(*image, nullptr), 0);
}

#ifndef _WIN32
// The iterator has a descriptor of its own open on the directory while it counts, so the result
// includes that one. It is the same in both counts of the test and does not affect their
// comparison.
size_t OpenDescriptors() {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                             std::filesystem::directory_iterator{}));
}

// Opening /dev/full succeeds, so the failure has to be noticed while writing. With buffered output
// it may not appear before the flush or the close, and a save that ignored those results would
// report success.
TEST(StillImageFile, AFullDiskIsAFailureAndClosesTheFile) {
    // Every write to /dev/full fails with ENOSPC.
    for (int bits : {8, 64}) {
        auto image = MakeImage(64, 64, bits);
        const size_t before = OpenDescriptors();
        for (int32_t format = VEXLOR_FILE_BMP; format <= VEXLOR_FILE_TIFF; ++format) {
            EXPECT_FALSE(SaveImageFile(*image, "/dev/full", format))
                << Name(bits) << " format " << format;
        }
        // Taken after all formats of a depth: a single descriptor left open by any of them makes
        // the count higher than before.
        EXPECT_EQ(OpenDescriptors(), before);
    }
}
#endif

TEST(StillImageFile, LibraryErrorsEndTheSaveAndCloseTheFile) {
    TempDir dir;
    // Wider than libjpeg's and libpng's limits (65500 and 1,000,000 pixels).
    const struct {
        int32_t width;
        int32_t format;
        const char* message;
    } cases[] = {{70000, VEXLOR_FILE_JPEG_70, ""}, {1000001, VEXLOR_FILE_PNG, "libpng error: "}};
    for (const auto& c : cases) {
        // One row of 8-bit pixels passes the limit on width with little memory, about a megabyte
        // for the wider case.
        ImageBuffer image;
        ASSERT_EQ(image.Create(c.width, 1, 8), 1);
        const std::string path = dir.File("wide" + std::to_string(c.format));
        // The libraries' messages go to stderr. Capturing lets the test require a report of the
        // error and keeps it out of the test output.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(SaveImageFile(image, path.c_str(), c.format));
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(errors.empty());
        EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
        // Removing fails on Windows while a handle is open.
        std::error_code error;
        // Remove returns true only if there was a file, so this also fixes that a save broken off
        // by the library leaves its partial file in place, unlike a refused format code.
        EXPECT_TRUE(std::filesystem::remove(path, error)) << error.message();
    }
}

TEST(StillImageFile, TwoSavesRunAtOnce) {
    TempDir dir;
    // One grey and one four-channel depth, so that state mixed up between the two saves would show
    // in the sample count checked at the end.
    const int depths[2] = {16, 32};
    std::unique_ptr<ImageBuffer> images[2] = {MakeImage(33, 17, depths[0]),
                                              MakeImage(33, 17, depths[1])};
    bool ok[2] = {true, true};
    std::thread threads[2];
    for (int t = 0; t < 2; ++t) {
        // The index is captured by value because the loop changes it while the threads run. The
        // rest is captured by reference and outlives the threads, which are joined below. Each
        // thread has its own image, file names and element of ok.
        threads[t] = std::thread([&, t] {
            for (int round = 0; round < 3; ++round) {
                for (int32_t format = VEXLOR_FILE_BMP; format <= VEXLOR_FILE_TIFF; ++format) {
                    const std::string path =
                        dir.File("t" + std::to_string(t) + "-" + std::to_string(format));
                    // The save stands before && so that it runs even after an earlier failure; the
                    // old value behind it keeps that failure from being overwritten by a later
                    // success.
                    ok[t] = SaveImageFile(*images[t], path.c_str(), format) && ok[t];
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        // Joining comes before ok and the files are read: it makes the writes of the threads
        // visible here and ensures that the last round is complete.
        thread.join();
    }
    for (int t = 0; t < 2; ++t) {
        EXPECT_TRUE(ok[t]);
        const test::DecodedPng png = test::ReadPng(
            dir.File("t" + std::to_string(t) + "-" + std::to_string(VEXLOR_FILE_PNG)));
        EXPECT_TRUE(png.ok);
        const test::DecodedTiff tiff = test::ReadTiff(
            dir.File("t" + std::to_string(t) + "-" + std::to_string(VEXLOR_FILE_TIFF)));
        EXPECT_TRUE(tiff.ok);
        EXPECT_EQ(tiff.samplesPerPixel, Channels(depths[t]));
    }
}

} // namespace
} // namespace vexlor
