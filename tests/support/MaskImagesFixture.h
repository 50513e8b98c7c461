// The ten defect-mask images of one object, made as the object makes them,
// for tests of the mask filters and the mask file.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "imaging/DefectMask.h"

namespace vexlor::test {

class MaskImagesFixture {
public:
    MaskImagesFixture() {
        for (size_t i = 0; i < set_.size(); ++i) {
            set_[i] = &images_[i];
        }
        ok_ = CreateMaskImages(set_);
    }
    bool Ok() const { return ok_; }
    const MaskImages& Set() const { return set_; }
    ImageBuffer& operator[](int index) { return images_[static_cast<size_t>(index)]; }

    // Sample access for 8- and 16-bit images.
    static int32_t Get(const ImageBuffer& image, int32_t x, int32_t y) {
        const uint8_t* row = image.Row(y);
        if (image.BitsPerPixel() == 16) {
            uint16_t v;
            std::memcpy(&v, row + 2 * x, 2);
            return v;
        }
        return row[x];
    }
    static void Put(ImageBuffer& image, int32_t x, int32_t y, int32_t value) {
        uint8_t* row = image.Row(y);
        if (image.BitsPerPixel() == 16) {
            const auto v = static_cast<uint16_t>(value);
            std::memcpy(row + 2 * x, &v, 2);
        } else {
            row[x] = static_cast<uint8_t>(value);
        }
    }
    static void Fill(ImageBuffer& image, int32_t value) {
        for (int32_t y = 0; y < image.Height(); ++y) {
            for (int32_t x = 0; x < image.Width(); ++x) {
                Put(image, x, y, value);
            }
        }
    }

private:
    std::array<ImageBuffer, kMaskImageCount> images_;
    MaskImages set_{};
    bool ok_ = false;
};

} // namespace vexlor::test
