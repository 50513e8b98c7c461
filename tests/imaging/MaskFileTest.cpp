// The mask file: its exact layout, the round trip, and the files the loader
// refuses without touching the references.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "imaging/MaskFile.h"
#include "platform/Files.h"
#include "support/MaskImagesFixture.h"
#include "support/TempDir.h"

namespace vexlor {
namespace {

using test::MaskImagesFixture;

// Stream buffer iterators take the raw bytes without skipping white space. A file that cannot be
// opened gives an empty vector.
std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes without going through WriteMaskFile, so tests can put damaged or over-long contents on
// disk.
void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Built from single bytes, so the result does not depend on the byte order of the machine: 80 02
// 00 00 in hex gives 640. The caller must make sure that four bytes exist from at onwards.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

std::vector<uint8_t> Pixels(const ImageBuffer& image) {
    return {image.Pixels(), image.Pixels() + image.ByteSize()};
}

// References with defects of every kind, and their maps.
void RandomReferences(MaskImagesFixture& mask, uint32_t seed) {
    // A fixed seed gives the same references on every run.
    std::mt19937 rng(seed);
    for (int index : kMaskFileBlocks) {
        ImageBuffer& image = mask[index];
        for (size_t i = 0; i < image.ByteSize(); ++i) {
            image.Pixels()[i] = static_cast<uint8_t>(rng());
        }
    }
    // Has to follow the fill, because the maps are derived from the reference pixels; maps built
    // earlier would not match what a load rebuilds.
    RebuildDefectMaps(mask.Set());
}

// Each test starts with a valid file at path_, made from saved_, and a target_ that nothing has
// been loaded into. A fatal failure in SetUp keeps the test body from running on half-made data.
class MaskFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(saved_.Ok());
        ASSERT_TRUE(target_.Ok());
        RandomReferences(saved_, 5);
        std::vector<uint8_t> file;
        ASSERT_TRUE(EncodeMaskFile(saved_.Set(), file));
        ASSERT_TRUE(WriteMaskFile(path_.c_str(), file));
    }
    // Loads path into target_ as the object does; false when refused.
    bool Load(const std::string& path) {
        std::vector<uint8_t> file;
        // A file that cannot be read never gets as far as InstallMaskFile.
        return ReadMaskFile(path.c_str(), file) && InstallMaskFile(file, target_.Set());
    }
    // Compares every mask image, not just the four stored in the file, with a newly built fixture.
    // This only makes sense while the test has not changed target_ itself.
    void ExpectTargetUntouched() {
        MaskImagesFixture fresh;
        for (int i = 0; i < kMaskImageCount; ++i) {
            EXPECT_EQ(Pixels(target_[i]), Pixels(fresh[i])) << "mask image " << i;
        }
    }
    test::TempDir dir_;
    // Uses dir_, so it must stay declared after it: members are initialized in the order of
    // declaration.
    std::string path_ = dir_.File("saved.msk");
    MaskImagesFixture saved_;
    MaskImagesFixture target_;
};

TEST_F(MaskFileTest, LayoutIsHeaderThenFourBlocks) {
    const std::vector<uint8_t> bytes = ReadAll(path_);
    // 40 header bytes, two 8-bit blocks of 640 * 512 = 0x50000 bytes and two 16-bit blocks of
    // twice that: 40 + 655360 + 1310720 = 1966120.
    ASSERT_EQ(bytes.size(), 1966120u);
    // The text is 15 characters and a closing zero. The explicit length of 16 keeps that zero in
    // the comparison.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), 16),
              std::string("KOLVEN MASK1000\0", 16));
    const uint32_t fields[] = {640, 512, 0x50000, 0x50000, 0xA0000, 0xA0000};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(Le32(bytes, 16 + 4 * i), fields[i]) << "field " << i;
    }
    // Blocks follow the header without gaps, in the order of kMaskFileBlocks.
    size_t offset = 40;
    for (int index : kMaskFileBlocks) {
        const std::vector<uint8_t> block = Pixels(saved_[index]);
        EXPECT_TRUE(
            std::equal(block.begin(), block.end(), bytes.begin() + static_cast<ptrdiff_t>(offset)))
            << "block of mask image " << index;
        offset += block.size();
    }
    // The 16-bit blocks are little-endian words.
    const int32_t sample = MaskImagesFixture::Get(saved_[kMaskDark16], 3, 0);
    // Skips the header and both 8-bit blocks. Pixel 3 at two bytes each starts at byte 6 of the
    // first 16-bit block, low byte first.
    EXPECT_EQ(bytes[40 + 2 * 0x50000 + 6], sample & 0xFF);
    EXPECT_EQ(bytes[40 + 2 * 0x50000 + 7], sample >> 8);
}

TEST_F(MaskFileTest, SavedFileLoadsBackToIdenticalReferencesAndMaps) {
    ASSERT_TRUE(Load(path_));
    // Goes beyond the four stored blocks, so the rebuilt maps have to equal those of saved_ as
    // well.
    for (int i = 0; i < kMaskMark8; ++i) {
        EXPECT_EQ(Pixels(target_[i]), Pixels(saved_[i])) << "mask image " << i;
    }
    // The loaded maps are rebuilt from the references: they name defects.
    int64_t hot = 0;
    for (uint8_t v : Pixels(target_[kMaskHot8])) {
        hot += v;
    }
    // Two maps that are both all zero would also compare equal; a positive sum rules that out.
    EXPECT_GT(hot, 0);
}

TEST_F(MaskFileTest, DamagedFilesAreRefusedAndChangeNothing) {
    const std::vector<uint8_t> good = ReadAll(path_);
    struct Damage {
        std::string what;
        size_t at; // byte to change, or the size to cut to
        bool truncate;
    };
    std::vector<Damage> damages;
    for (size_t i = 0; i < 16; ++i) {
        damages.push_back({"header text byte " + std::to_string(i), i, false});
    }
    for (size_t field = 0; field < 6; ++field) {
        damages.push_back({"size field " + std::to_string(field), 16 + 4 * field, false});
        // Offset 19 is the most significant byte of the first field, so a comparison of the low
        // bytes alone would be caught.
        damages.push_back({"size field high byte " + std::to_string(field), 19 + 4 * field, false});
    }
    // Cuts at the edges of the layout: nothing at all, one byte short of the header, the header
    // alone, the header with one block, and one byte short of the full file.
    for (size_t size : {size_t{0}, size_t{39}, size_t{40}, size_t{40 + 0x50000}, good.size() - 1}) {
        damages.push_back({"cut to " + std::to_string(size), size, true});
    }
    for (const Damage& d : damages) {
        std::vector<uint8_t> bytes = good;
        if (d.truncate) {
            bytes.resize(d.at);
        } else {
            // Flipping the lowest bit always changes the byte, whatever it held; a width of 640
            // becomes 641.
            bytes[d.at] ^= 0x01;
        }
        const std::string path = dir_.File("damaged.msk");
        WriteAll(path, bytes);
        EXPECT_FALSE(Load(path)) << d.what;
        // AcceptMaskFile judges the bytes alone, with no images involved, and must agree with the
        // full load.
        EXPECT_FALSE(AcceptMaskFile(bytes)) << d.what;
    }
    EXPECT_FALSE(Load(dir_.File("missing.msk")));
    EXPECT_FALSE(Load(dir_.File("")));
    std::vector<uint8_t> none;
    EXPECT_FALSE(ReadMaskFile(nullptr, none));
    // One check at the end is enough, since a write by any of the refused loads would still be in
    // target_.
    ExpectTargetUntouched();
}

TEST_F(MaskFileTest, TrailingBytesAfterTheBlocksAreIgnored) {
    std::vector<uint8_t> bytes = ReadAll(path_);
    bytes.resize(bytes.size() + 100, 0xAB);
    const std::string path = dir_.File("longer.msk");
    WriteAll(path, bytes);
    ASSERT_TRUE(Load(path));
    EXPECT_EQ(Pixels(target_[kMaskBright16]), Pixels(saved_[kMaskBright16]));
}

TEST_F(MaskFileTest, ReferencesNotAtFullFrameAreNeitherSavedNorLoaded) {
    std::vector<uint8_t> file = ReadAll(path_);
    // Only one of the references gets the wrong size. The 8-bit one must still be unchanged
    // afterwards, so all sizes have to be checked before any block is copied.
    target_[kMaskBright16].Create(10, 10, 16);
    EXPECT_FALSE(InstallMaskFile(file, target_.Set()));
    MaskImagesFixture fresh;
    EXPECT_EQ(Pixels(target_[kMaskDark8]), Pixels(fresh[kMaskDark8]));
    EXPECT_FALSE(EncodeMaskFile(target_.Set(), file));
    // The vector held a complete file before this call; a refused encode empties it, so old bytes
    // cannot be saved by mistake.
    EXPECT_TRUE(file.empty());
}

TEST_F(MaskFileTest, SavingIntoAMissingDirectoryFails) {
    const std::vector<uint8_t> file = ReadAll(path_);
    // Missing directories are not created on the way.
    EXPECT_FALSE(WriteMaskFile(dir_.File("no-such-dir/m.msk").c_str(), file));
    EXPECT_FALSE(WriteMaskFile(nullptr, file));
}

TEST_F(MaskFileTest, AnOpenFileIsNotSharedAndSavingTruncates) {
    {
        // Held only within this block, as the file has to be closed again before it can be read
        // and rewritten below.
        platform::FilePtr held = platform::OpenExclusive(path_.c_str(), platform::FileAccess::Read);
        ASSERT_NE(held, nullptr);
        EXPECT_EQ(platform::OpenExclusive(path_.c_str(), platform::FileAccess::Read), nullptr);
        EXPECT_EQ(platform::OpenExclusive(path_.c_str(), platform::FileAccess::Write), nullptr);
    }
    // Nothing was lost to the refused writer; an over-long file is cut back.
    std::vector<uint8_t> bytes = ReadAll(path_);
    // The full size shows that the refused open for writing did not truncate the file first.
    ASSERT_EQ(bytes.size(), kMaskFileBytes);
    bytes.resize(bytes.size() + 10, 1);
    WriteAll(path_, bytes);
    std::vector<uint8_t> file;
    ASSERT_TRUE(EncodeMaskFile(saved_.Set(), file));
    ASSERT_TRUE(WriteMaskFile(path_.c_str(), file));
    EXPECT_EQ(ReadAll(path_).size(), kMaskFileBytes);
}

#ifndef _WIN32
// Opening /dev/full succeeds but writing to it fails for lack of space, so this reaches the write
// error and not the open error.
TEST(MaskFileLinux, AFailedWriteIsReported) {
    MaskImagesFixture mask;
    std::vector<uint8_t> file;
    ASSERT_TRUE(EncodeMaskFile(mask.Set(), file));
    EXPECT_FALSE(WriteMaskFile("/dev/full", file));
}
#endif

} // namespace
} // namespace vexlor
