// The defect-mask operations of CVexlor: reference capture, the mask file and
// the pipeline's defect step. References and maps change only under the mask
// lock; reference capture also holds the capture lock (taken first), which
// keeps the raw frame still while it is copied.
#include <vector>

#include "api/CVexlor.h"
#include "imaging/MaskFile.h"

namespace vexlor {

// The object keeps the ten mask images in the order of MaskImage.
static_assert(kDarkFrame8 - kFirstMaskImage == kMaskDark8 &&
                  kBrightFrame8 - kFirstMaskImage == kMaskBright8 &&
                  kDarkFrame16 - kFirstMaskImage == kMaskDark16 &&
                  kBrightFrame16 - kFirstMaskImage == kMaskBright16 &&
                  kHotMap8 - kFirstMaskImage == kMaskHot8 &&
                  kDeadMap8 - kFirstMaskImage == kMaskDead8 &&
                  kHotMap16 - kFirstMaskImage == kMaskHot16 &&
                  kDeadMap16 - kFirstMaskImage == kMaskDead16 &&
                  kMarkMap8 - kFirstMaskImage == kMaskMark8 &&
                  kMarkMap16 - kFirstMaskImage == kMaskMark16,
              "mask images in MaskImage order");

MaskImages CVexlor::MaskSet() {
    MaskImages set{};
    for (size_t i = 0; i < set.size(); ++i) {
        set[i] = images_[kFirstMaskImage + i].get();
    }
    return set;
}

int32_t CVexlor::UpdateMaskData(int32_t kind) {
    if (!RequireEngine()) {
        return 0;
    }
    bool done = false;
    {
        platform::CScopedLock capture(captureLock_);
        // The filters compare raw frames before orientation with the
        // references, so the reference takes the frame in arrival order.
        const ImageBuffer* raw = RawInArrivalOrder();
        platform::CScopedLock mask(maskLock_);
        done = raw != nullptr && CaptureReference(*raw, MaskSet(), kind);
    }
    if (!done) {
        RecordError(VEXLOR_ERR_FILE_WRITE);
        return 0;
    }
    return 1;
}

int32_t CVexlor::SaveMaskFile(const char* path) {
    if (!RequireEngine()) {
        return 0;
    }
    // The file is made under the mask lock and written after it, so frames do
    // not wait for the disk.
    std::vector<uint8_t> file;
    bool made = false;
    {
        platform::CScopedLock mask(maskLock_);
        made = EncodeMaskFile(MaskSet(), file);
    }
    if (!made) {
        RecordError(VEXLOR_ERR_MEMORY);
        return 0;
    }
    if (!WriteMaskFile(path, file)) {
        RecordError(VEXLOR_ERR_FILE_READ);
        return 0;
    }
    return 1;
}

int32_t CVexlor::LoadMaskFile(const char* path) {
    if (!RequireEngine()) {
        return 0;
    }
    // Read and checked whole before anything of it reaches the references.
    std::vector<uint8_t> file;
    if (!ReadMaskFile(path, file)) {
        RecordError(VEXLOR_ERR_FILE_READ);
        return 0;
    }
    bool installed = false;
    {
        platform::CScopedLock mask(maskLock_);
        installed = InstallMaskFile(file, MaskSet());
    }
    if (!installed) {
        RecordError(VEXLOR_ERR_MEMORY);
        return 0;
    }
    return 1;
}

void CVexlor::ApplyDefectFilters(ImageBuffer& raw) {
    const bool maskOn = maskFilter_ != 0;
    const bool dotOn = dotFilter_ != 0;
    if (!maskOn && !dotOn) {
        return;
    }
    const MaskWindow window{geometry_.captureWidth, geometry_.captureHeight, geometry_.xOffset,
                            geometry_.yOffset};
    platform::CScopedLock mask(maskLock_);
    const MaskImages set = MaskSet();
    if (maskOn) {
        MaskFilter(raw, set, window);
    }
    if (dotOn) {
        DotFilter(raw, set, window, DotThreshold(raw));
    }
}

} // namespace vexlor
