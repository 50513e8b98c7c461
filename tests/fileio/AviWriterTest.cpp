// The AVI writer's file layout: header bytes, the fields patched at the end,
// the index, and files that ffprobe and ffmpeg read back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fileio/AviTestSupport.h"
#include "fileio/AviWriter.h"

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#endif

namespace vexlor {
namespace {

using test::FourCcAt;
using test::U32At;

// Frame i of a w x h recording: every byte differs with position and frame.
std::vector<uint8_t> TestFrame(uint32_t bytes, int i) {
    // Values wrap at 256. Since 7 is odd, they repeat only after 256 bytes, so shifted or swapped
    // rows show up in a comparison. Frame 0 starts 1, 8, 15 and frame 1 starts 32, 39, 46.
    std::vector<uint8_t> frame(bytes);
    for (uint32_t k = 0; k < bytes; ++k) {
        frame[k] = static_cast<uint8_t>(k * 7 + static_cast<uint32_t>(i) * 31 + 1);
    }
    return frame;
}

// A top-down bgr24 picture of a bottom-up frame.
std::vector<uint8_t> TopDown(const std::vector<uint8_t>& frame, int width, int height) {
    // Rows are tightly packed, with no rounding up to four bytes, as in the frames given to
    // WriteFrame. Flipping is needed because the file keeps the bottom line first while ffmpeg
    // delivers the top line first.
    const size_t row = static_cast<size_t>(width) * 3;
    std::vector<uint8_t> out(frame.size());
    for (int y = 0; y < height; ++y) {
        std::memcpy(out.data() + static_cast<size_t>(y) * row,
                    frame.data() + static_cast<size_t>(height - 1 - y) * row, row);
    }
    return out;
}

// Closes the writer without Finish, so the file shows just what Open has put down: 232 bytes
// ending right after the "movi" code, with no chunk and no index.
TEST(AviWriter, HeadersOf640x512AreWrittenAtOpen) {
    test::CTempFolder folder;
    const std::string path = folder.File("header.avi");
    CAviWriter writer;
    ASSERT_EQ(writer.Open(path.c_str(), 640, 512), 1);
    // 3 * 640 * 512 = 983040, three bytes for each pixel.
    EXPECT_EQ(writer.FrameBytes(), 983040u);
#ifdef _WIN32
    EXPECT_TRUE(test::ReadBytes(path).empty()) << "the file is not shared while it is written";
#endif
    writer.Close();
    const std::vector<uint8_t> bytes = test::ReadBytes(path);
    ASSERT_EQ(bytes.size(), 232u);

    // Each list or chunk code is followed by its size four bytes later, so the positions checked
    // here and the sizes checked below must agree: the "hdrl" list has size 200 and starts
    // counting at 20, which leads to the next "LIST" at 220.
    const std::pair<size_t, const char*> codes[] = {
        {0, "RIFF"},   {8, "AVI "},   {12, "LIST"},  {20, "hdrl"},  {24, "avih"},
        {88, "LIST"},  {96, "strl"},  {100, "strh"}, {108, "vids"}, {112, "DIB "},
        {172, "strf"}, {220, "LIST"}, {228, "movi"}};
    for (const auto& [offset, code] : codes) {
        EXPECT_EQ(FourCcAt(bytes, offset), code) << "at " << offset;
    }
    // The zeros at 4, 48, 140 and 224 are the RIFF size, both frame counts and the movie list
    // size, which stay open until Finish. The rate is already the nominal one: 333333 / 10000000
    // of a second per frame at 128 and 132, and 33333 microseconds at 32. The 983048 at 60 and 144
    // is one frame plus its 8-byte chunk header.
    const std::pair<size_t, uint32_t> values[] = {{4, 0},
                                                  {16, 200},
                                                  {28, 56},
                                                  {32, 33333},
                                                  {36, 983040 * 30},
                                                  {40, 0},
                                                  {44, 0x10010},
                                                  {48, 0},
                                                  {52, 0},
                                                  {56, 1},
                                                  {60, 983048},
                                                  {64, 640},
                                                  {68, 512},
                                                  {72, 0},
                                                  {84, 0},
                                                  {92, 124},
                                                  {104, 64},
                                                  {116, 0},
                                                  {120, 0},
                                                  {124, 0},
                                                  {128, 333333},
                                                  {132, 10000000},
                                                  {136, 0},
                                                  {140, 0},
                                                  {144, 983048},
                                                  {148, 0},
                                                  {152, 0},
                                                  {156, 0},
                                                  {168, 0},
                                                  {176, 40},
                                                  {180, 40},
                                                  {184, 640},
                                                  {188, 512},
                                                  {192, 1 | 24 << 16},
                                                  {196, 0},
                                                  {200, 0},
                                                  {216, 0},
                                                  {224, 0}};
    for (const auto& [offset, value] : values) {
        EXPECT_EQ(U32At(bytes, offset), value) << "at " << offset;
    }
}

// Follows a recording through its normal order of calls, Open, WriteFrame for each picture and
// Finish, and then compares the file byte by byte before any outside tool sees it.
TEST(AviWriter, FinishWritesTheIndexAndPatchesCountsSizesAndRate) {
    test::CTempFolder folder;
    const std::string path = folder.File("three.avi");
    const int w = 8;
    const int h = 6;
    const uint32_t s = 3 * w * h;
    CAviWriter writer;
    ASSERT_EQ(writer.Open(path.c_str(), w, h), 1);
    std::vector<std::vector<uint8_t>> frames;
    for (int i = 0; i < 3; ++i) {
        frames.push_back(TestFrame(s, i));
        ASSERT_EQ(writer.WriteFrame(frames.back().data()), 1);
    }
    ASSERT_EQ(writer.Finish(2500), 1); // 25.00 frames per second
    EXPECT_FALSE(writer.IsOpen());

    const std::vector<uint8_t> bytes = test::ReadBytes(path);
    // Here s is 144, so a chunk takes 152 bytes, the index starts at 232 + 456 = 688 and the file
    // ends at 744. The RIFF size must then be 736.
    const size_t idx1 = 232 + 3 * (8 + s);
    ASSERT_EQ(bytes.size(), idx1 + 8 + 3 * 16);
    EXPECT_EQ(U32At(bytes, 4), bytes.size() - 8);
    // At 25 frames per second a frame lasts 40000 microseconds. The scale of 400000 over the fixed
    // rate of 10000000 gives the same 0.04 seconds, so both fields have to be patched together.
    EXPECT_EQ(U32At(bytes, 32), 40000u);
    EXPECT_EQ(U32At(bytes, 128), 400000u);
    EXPECT_EQ(U32At(bytes, 48), 3u);
    EXPECT_EQ(U32At(bytes, 140), 3u);
    EXPECT_EQ(U32At(bytes, 224), 4 + 3 * (8 + s));
    // The chunks hold the frames exactly as they were passed in, bottom line first; nothing is
    // flipped on the way to the file.
    for (uint32_t i = 0; i < 3; ++i) {
        const size_t chunk = 232 + i * (8 + s);
        EXPECT_EQ(FourCcAt(bytes, chunk), "00db");
        EXPECT_EQ(U32At(bytes, chunk + 4), s);
        EXPECT_EQ(std::memcmp(bytes.data() + chunk + 8, frames[i].data(), s), 0) << i;
    }
    EXPECT_EQ(FourCcAt(bytes, idx1), "idx1");
    EXPECT_EQ(U32At(bytes, idx1 + 4), 48u);
    for (uint32_t i = 0; i < 3; ++i) {
        const size_t entry = idx1 + 8 + i * 16;
        EXPECT_EQ(FourCcAt(bytes, entry), "00db");
        EXPECT_EQ(U32At(bytes, entry + 4), 0x10u);
        // Counted from "movi": the chunk's file offset less 228.
        EXPECT_EQ(U32At(bytes, entry + 8), 4 + i * (8 + s));
        EXPECT_EQ(U32At(bytes, entry + 12), s);
    }

    // The byte checks above run on every platform; this part adds the view of an independent
    // reader where one can be started.
    if (test::CanRunFfmpeg()) {
        const test::ProbedStream probe = test::Probe(path);
        ASSERT_TRUE(probe.ok);
        EXPECT_EQ(probe.codec, "rawvideo");
        EXPECT_EQ(probe.pixelFormat, "bgr24");
        EXPECT_EQ(probe.width, w);
        EXPECT_EQ(probe.height, h);
        EXPECT_EQ(probe.framesRead, 3);
        // ffprobe reports the reduced fraction: 10000000 / 400000 becomes 25/1.
        EXPECT_EQ(probe.frameRate, "25/1");
        const std::vector<uint8_t> decoded = test::DecodeBgr24(path);
        // Must hold before the loop, which cuts the decoded bytes into pieces of s without further
        // checks.
        ASSERT_EQ(decoded.size(), 3 * s);
        for (uint32_t i = 0; i < 3; ++i) {
            EXPECT_EQ(std::vector<uint8_t>(decoded.begin() + i * s, decoded.begin() + (i + 1) * s),
                      TopDown(frames[i], w, h))
                << "frame " << i;
        }
    }
}

// A width of 5 tells packed rows from rows aligned to four bytes: packed, the frame has 3 * 15 =
// 45 bytes, while aligned rows of 16 would make 48.
TEST(AviWriter, RowsAreWrittenWithoutPaddingForOddWidths) {
    test::CTempFolder folder;
    const std::string path = folder.File("odd.avi");
    const int w = 5; // 15 bytes a row
    const int h = 3;
    CAviWriter writer;
    ASSERT_EQ(writer.Open(path.c_str(), w, h), 1);
    const std::vector<uint8_t> frame = TestFrame(45, 0);
    ASSERT_EQ(writer.WriteFrame(frame.data()), 1);
    ASSERT_EQ(writer.Finish(1000), 1);
    const std::vector<uint8_t> bytes = test::ReadBytes(path);
    // The first chunk starts at 232, so its size field is at 236. The buffer size at 60 adds the
    // chunk header, 45 + 8 = 53, and the data rate at 36 still follows the nominal 30 frames even
    // though the file was finished at 10.
    EXPECT_EQ(U32At(bytes, 236), 45u);
    EXPECT_EQ(U32At(bytes, 60), 53u);
    EXPECT_EQ(U32At(bytes, 36), 45u * 30);
    // Headers, chunk header, pixels, index header and one entry add up to 309 bytes, which leaves
    // no room for filler after a row or after the frame.
    EXPECT_EQ(bytes.size(), 232u + 8 + 45 + 8 + 16);
    if (test::CanRunFfmpeg()) {
        EXPECT_EQ(test::Probe(path).framesRead, 1);
        EXPECT_EQ(test::DecodeBgr24(path), TopDown(frame, w, h));
    }
}

// A rate of 0 tells Finish that none was measured, so the values from Open must survive the
// patching. The file has no frames either, which covers the smallest finished file.
TEST(AviWriter, NoMeasuredRateKeepsTheNominalThirtyFramesPerSecond) {
    test::CTempFolder folder;
    const std::string path = folder.File("empty.avi");
    CAviWriter writer;
    ASSERT_EQ(writer.Open(path.c_str(), 4, 4), 1);
    ASSERT_EQ(writer.Finish(0), 1);
    const std::vector<uint8_t> bytes = test::ReadBytes(path);
    // The index is written even without entries, as a bare header of 8 bytes. The movie list size
    // is then 4, for the "movi" code alone.
    ASSERT_EQ(bytes.size(), 232u + 8);
    EXPECT_EQ(U32At(bytes, 32), 33333u);
    EXPECT_EQ(U32At(bytes, 128), 333333u);
    EXPECT_EQ(U32At(bytes, 48), 0u);
    EXPECT_EQ(U32At(bytes, 224), 4u);
    EXPECT_EQ(FourCcAt(bytes, 232), "idx1");
    EXPECT_EQ(U32At(bytes, 236), 0u);
}

TEST(AviWriter, RefusesGeometriesAndPathsItCannotWrite) {
    struct Case {
        int32_t width;
        int32_t height;
        uint32_t frameBytes;
    };
    // One frame, its chunk header, index entry and the headers must fit the
    // 32-bit RIFF size.
    const Case cases[] = {
        {640, 512, 983040},           {1, 1, 3},          {0, 5, 0},        {5, -1, 0},
        {1431655679, 1, 4294967037u}, {1431655680, 1, 0}, {65536, 65536, 0}};
    // FrameBytesFor answers 0 for a size it refuses. With one frame the RIFF size is 224 + 8 + 16
    // + 8 = 256 more than the pixels: 4294967037 + 256 = 4294967293 still fits 32 bits, while one
    // more pixel gives 4294967296 and does not. For 65536 x 65536 the byte count is a multiple of
    // 2^32, so a 32-bit product would wrap.
    for (const Case& c : cases) {
        EXPECT_EQ(CAviWriter::FrameBytesFor(c.width, c.height), c.frameBytes)
            << c.width << "x" << c.height;
    }
    test::CTempFolder folder;
    CAviWriter writer;
    // Each refusal must leave the same writer closed, since the checks after these calls depend on
    // it.
    EXPECT_EQ(writer.Open(folder.File("zero.avi").c_str(), 0, 4), 0);
    EXPECT_EQ(writer.Open(folder.File("no-such-folder/x.avi").c_str(), 4, 4), 0);
    EXPECT_EQ(writer.Open("", 4, 4), 0);
    EXPECT_FALSE(writer.IsOpen());
    // 48 bytes is a whole 4 x 4 frame, so the refusal comes from the writer not being open and not
    // from the buffer.
    const std::vector<uint8_t> frame(48);
    EXPECT_EQ(writer.WriteFrame(frame.data()), 0);
    EXPECT_EQ(writer.Finish(2500), 0);
}

// Reaching the size limit is not a write error: the frame is refused, Full turns true, WriteFailed
// stays false and Finish still completes the file.
TEST(AviWriter, AFullFileTakesNoFurtherFrameAndStaysWithinItsLimit) {
    test::CTempFolder folder;
    const std::string path = folder.File("full.avi");
    const uint32_t s = 3 * 4 * 4;
    // Room for the headers, two frames with their index entries, and idx1.
    const uint32_t limit = 224 + 2 * (8 + s + 16) + 8;
    // The limit applies to the RIFF size, which starts at 224 because it leaves out the first 8 of
    // the 232 header bytes. Two frames need 224 + 2 * 72 + 8 = 376. A third needs 72 more, so the
    // second value, 447, is one byte short and must give the same file.
    for (uint32_t max : {limit, limit + 8 + s + 15}) {
        CAviWriter writer(max);
        ASSERT_EQ(writer.Open(path.c_str(), 4, 4), 1);
        const std::vector<uint8_t> frame = TestFrame(s, 0);
        EXPECT_EQ(writer.WriteFrame(frame.data()), 1);
        EXPECT_EQ(writer.WriteFrame(frame.data()), 1);
        // Full reports a refused frame, not a lack of room: it is still false here, although the
        // next frame cannot fit.
        EXPECT_FALSE(writer.Full());
        EXPECT_EQ(writer.WriteFrame(frame.data()), 0) << max;
        EXPECT_TRUE(writer.Full());
        EXPECT_FALSE(writer.WriteFailed());
        EXPECT_EQ(writer.Finish(2500), 1);
        const std::vector<uint8_t> bytes = test::ReadBytes(path);
        // The file is 8 bytes longer than its RIFF size, 384 against 376.
        EXPECT_EQ(bytes.size(), limit + 8);
        EXPECT_EQ(U32At(bytes, 4), limit);
        EXPECT_EQ(U32At(bytes, 48), 2u);
    }
}

#ifndef _WIN32
// A write that fails part-way (here: the file size limit) ends the file at
// the last whole frame, still complete and readable.
TEST(AviWriter, FailedFrameWriteLeavesACompleteFileOfTheFramesBefore) {
    // The steps under the limit only store their results and are judged after it is lifted. An
    // ASSERT that failed in between would leave the test at once, with the whole process still
    // limited.
    test::CTempFolder folder;
    const std::string path = folder.File("limited.avi");
    const int w = 64;
    const int h = 32;
    const uint32_t s = 3 * w * h;
    const std::vector<uint8_t> first = TestFrame(s, 0);
    const std::vector<uint8_t> second = TestFrame(s, 1);

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Crossing the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
    // write fail with an error that the writer can handle.
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered; the hard limit stays, so an ordinary process may raise the
    // soft one again afterwards.
    rlimit limited = saved;
    // With s = 6144 the limit is 232 + 6152 + 8 + 3072 = 9464 bytes, half-way through the second
    // frame's pixels.
    limited.rlim_cur = 232 + (8 + s) + 8 + s / 2; // the second frame's pixels do not fit
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    CAviWriter writer;
    const int opened = writer.Open(path.c_str(), w, h);
    const int wroteFirst = writer.WriteFrame(first.data());
    const int wroteSecond = writer.WriteFrame(second.data());
    // After a failure the writer must refuse further frames, even though the call itself is valid.
    const int wroteThird = writer.WriteFrame(second.data());
    const int finished = writer.Finish(2500);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_EQ(opened, 1);
    EXPECT_EQ(wroteFirst, 1);
    EXPECT_EQ(wroteSecond, 0);
    EXPECT_EQ(wroteThird, 0);
    EXPECT_TRUE(writer.WriteFailed());
    EXPECT_EQ(finished, 1) << "the index and patches still fit";
    const std::vector<uint8_t> bytes = test::ReadBytes(path);
    // 6408 bytes, less than the 9464 allowed, so the index fits. An exact match also shows that
    // nothing of the broken second frame is left: the index stands where that frame's chunk began.
    ASSERT_EQ(bytes.size(), 232u + 8 + s + 8 + 16);
    EXPECT_EQ(U32At(bytes, 48), 1u);
    EXPECT_EQ(FourCcAt(bytes, 232 + 8 + s), "idx1");
    const test::ProbedStream probe = test::Probe(path);
    EXPECT_EQ(probe.framesRead, 1);
    EXPECT_EQ(test::DecodeBgr24(path), TopDown(first, w, h));
}
#endif

} // namespace
} // namespace vexlor
