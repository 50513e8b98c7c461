// libFuzzer target of the mask-file loader. Any bytes are either refused with
// every mask image unchanged, or accepted as a whole file: then the references
// hold exactly its blocks, the maps hold only 0 and 1, and both filters run on
// the new references over frames that reach past the references' edges.
//
// Input: a first byte with bit 0 clear, then the file's bytes as they are; or
// a first byte with bit 0 set, then a header of 40 bytes and a pattern that is
// repeated to fill a whole file, so that small inputs reach the accepted path
// with references of every kind.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "imaging/MaskFile.h"
#include "support/MaskImagesFixture.h"

namespace {

using vexlor::ImageBuffer;
using vexlor::test::MaskImagesFixture;

void Require(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

bool MapsAreZeroOrOne(MaskImagesFixture& mask) {
    for (int index :
         {vexlor::kMaskHot8, vexlor::kMaskDead8, vexlor::kMaskHot16, vexlor::kMaskDead16}) {
        const ImageBuffer& map = mask[index];
        const size_t step = map.BytesPerPixel();
        const uint8_t* bytes = map.Pixels();
        uint8_t bad = 0;
        for (size_t i = 0; i < map.ByteSize(); i += step) {
            // Little-endian words: the low byte 0 or 1, the high byte 0.
            bad |= static_cast<uint8_t>(bytes[i] & 0xFE);
            if (step == 2) {
                bad |= bytes[i + 1];
            }
        }
        if (bad != 0) {
            return false;
        }
    }
    return true;
}

void RunFilters(MaskImagesFixture& mask, const uint8_t* data, size_t size) {
    struct Window {
        int32_t width;
        int32_t height;
        int32_t x;
        int32_t y;
    };
    constexpr Window kWindows[] = {{24, 16, 0, 0}, {24, 16, 630, 500}, {24, 16, -5, 3}};
    for (int32_t bits : {8, 16}) {
        for (const Window& w : kWindows) {
            ImageBuffer raw;
            Require(raw.Create(w.width, w.height, bits) == 1);
            // Frame samples from the tail of the input.
            for (size_t i = 0; i < raw.ByteSize(); ++i) {
                raw.Pixels()[i] = data[size - 1 - i % size];
            }
            const vexlor::MaskWindow window{w.width, w.height, w.x, w.y};
            vexlor::MaskFilter(raw, mask.Set(), window);
            vexlor::DotFilter(raw, mask.Set(), window, vexlor::DotThreshold(raw));
        }
    }
}

// The file an input stands for.
std::span<const uint8_t> FileOf(const uint8_t* data, size_t size, std::vector<uint8_t>& storage) {
    constexpr size_t kHeader = sizeof(vexlor::MaskFileHeader);
    if (size == 0 || (data[0] & 1) == 0 || size < 1 + kHeader) {
        return size == 0 ? std::span<const uint8_t>()
                         : std::span<const uint8_t>(data + 1, size - 1);
    }
    storage.assign(data + 1, data + 1 + kHeader);
    storage.resize(vexlor::kMaskFileBytes);
    // The pattern once, then the filled part doubled until the file is full.
    const size_t patternSize = std::min(size - 1 - kHeader, storage.size() - kHeader);
    if (patternSize > 0) {
        std::memcpy(storage.data() + kHeader, data + 1 + kHeader, patternSize);
        for (size_t filled = patternSize; filled < storage.size() - kHeader; filled *= 2) {
            const size_t n = std::min(filled, storage.size() - kHeader - filled);
            std::memcpy(storage.data() + kHeader + filled, storage.data() + kHeader, n);
        }
    }
    return storage;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static MaskImagesFixture mask;
    // The file the references currently hold.
    static std::vector<uint8_t> current = [] {
        std::vector<uint8_t> file;
        Require(mask.Ok() && vexlor::EncodeMaskFile(mask.Set(), file));
        return file;
    }();
    static std::vector<uint8_t> storage;
    const std::span<const uint8_t> input = FileOf(data, size, storage);
    const bool accepted = vexlor::InstallMaskFile(input, mask.Set());
    Require(accepted == vexlor::AcceptMaskFile(input));
    if (accepted) {
        Require(input.size() >= vexlor::kMaskFileBytes);
        current.assign(input.begin(), input.begin() + vexlor::kMaskFileBytes);
        Require(MapsAreZeroOrOne(mask));
    }
    static std::vector<uint8_t> now;
    Require(vexlor::EncodeMaskFile(mask.Set(), now));
    Require(now == current);
    if (accepted) {
        RunFilters(mask, input.data(), input.size());
    }
    return 0;
}
