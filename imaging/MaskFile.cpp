/*
 * Converts the four mask references to and from one block of bytes, and moves that block to and
 * from disk. Encoding and checking both build on ExpectedHeader, so what is written is what is
 * accepted. Saving runs EncodeMaskFile, then WriteMaskFile; loading runs ReadMaskFile, then
 * InstallMaskFile, which checks the bytes again and so does not depend on where they came from.
 */
#include "imaging/MaskFile.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/Files.h"

namespace vexlor {

// The pixel blocks and the header fields are stored as they lie in memory.
static_assert(std::endian::native == std::endian::little, "mask files are little-endian");

namespace {

// The depth of each block's reference, in file order.
constexpr std::array<int32_t, 4> kMaskFileBlockBits{8, 8, 16, 16};

MaskFileHeader ExpectedHeader() {
    MaskFileHeader header{};
    header.text = kMaskFileText;
    header.width = kMaskWidth;
    header.height = kMaskHeight;
    for (size_t i = 0; i < header.blockBytes.size(); ++i) {
        header.blockBytes[i] = static_cast<int32_t>(kMaskFileBlockBytes[i]);
    }
    return header;
}

bool ReferencesAtFullFrame(const MaskImages& images) {
    for (size_t i = 0; i < kMaskFileBlocks.size(); ++i) {
        const ImageBuffer* reference = images[static_cast<size_t>(kMaskFileBlocks[i])];
        // ByteSize is read only once AtFullFrame has accepted the reference. The exact size match
        // matters because the copies below move kMaskFileBlockBytes[i] bytes without looking at
        // the image again.
        if (!AtFullFrame(reference, kMaskFileBlockBits[i]) ||
            reference->ByteSize() != kMaskFileBlockBytes[i]) {
            return false;
        }
    }
    return true;
}

} // namespace

bool EncodeMaskFile(const MaskImages& images, std::vector<uint8_t>& file) {
    file.clear();
    if (!ReferencesAtFullFrame(images)) {
        return false;
    }
    file.resize(kMaskFileBytes);
    const MaskFileHeader header = ExpectedHeader();
    std::memcpy(file.data(), &header, sizeof header);
    // The first block starts at byte 40, straight after the header, and each later one where the
    // previous ended.
    size_t offset = sizeof header;
    for (size_t i = 0; i < kMaskFileBlocks.size(); ++i) {
        const ImageBuffer& reference = *images[static_cast<size_t>(kMaskFileBlocks[i])];
        std::memcpy(file.data() + offset, reference.Pixels(), kMaskFileBlockBytes[i]);
        offset += kMaskFileBlockBytes[i];
    }
    return true;
}

bool AcceptMaskFile(std::span<const uint8_t> file) {
    if (file.size() < kMaskFileBytes) {
        return false;
    }
    MaskFileHeader header{};
    // Copied out instead of cast in place, since the bytes of a span need not be aligned for the
    // header's integers.
    std::memcpy(&header, file.data(), sizeof header);
    const MaskFileHeader expected = ExpectedHeader();
    return header.text == expected.text && header.width == expected.width &&
           header.height == expected.height && header.blockBytes == expected.blockBytes;
}

bool InstallMaskFile(std::span<const uint8_t> file, const MaskImages& images) {
    // Both checks run before the first copy, so a refusal leaves all four references untouched.
    if (!AcceptMaskFile(file) || !ReferencesAtFullFrame(images)) {
        return false;
    }
    size_t offset = sizeof(MaskFileHeader);
    for (size_t i = 0; i < kMaskFileBlocks.size(); ++i) {
        ImageBuffer& reference = *images[static_cast<size_t>(kMaskFileBlocks[i])];
        std::memcpy(reference.Pixels(), file.data() + offset, kMaskFileBlockBytes[i]);
        offset += kMaskFileBlockBytes[i];
    }
    // Has to wait until all four blocks are in, so that the maps match the new references.
    RebuildDefectMaps(images);
    return true;
}

bool ReadMaskFile(const char* path, std::vector<uint8_t>& file) {
    file.clear();
    platform::FilePtr in = platform::OpenExclusive(path, platform::FileAccess::Read);
    if (in == nullptr) {
        return false;
    }
    file.resize(kMaskFileBytes);
    const size_t got = std::fread(file.data(), 1, file.size(), in.get());
    // Cutting the buffer to the bytes really read lets the length test in AcceptMaskFile catch a
    // short file.
    file.resize(got);
    return AcceptMaskFile(file);
}

bool WriteMaskFile(const char* path, std::span<const uint8_t> file) {
    platform::FilePtr out = platform::OpenExclusive(path, platform::FileAccess::Write);
    if (out == nullptr) {
        return false;
    }
    // The result is kept, not returned at once, so that the file is closed after a short write
    // too. release() hands the handle over, so FilePtr does not close it a second time.
    const bool written = std::fwrite(file.data(), 1, file.size(), out.get()) == file.size();
    // Closing flushes; a failed flush is a failed write.
    return std::fclose(out.release()) == 0 && written;
}

} // namespace vexlor
