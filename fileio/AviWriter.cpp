#include "fileio/AviWriter.h"

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>

namespace vexlor {

namespace {

constexpr uint32_t kChunkHeaderBytes = sizeof(AviChunkHeader);
constexpr uint32_t kIndexEntryBytes = sizeof(AviIndexEntry);
constexpr uint32_t kNominalRate = kAviNominalFramesPerSecond * 100;
// Index entries reserved when a file is opened (1 MiB). This covers every
// frame a 640 x 512 file can hold and any recording of up to 65536 frames;
// longer recordings of small frames grow the index geometrically.
constexpr size_t kReservedIndexEntries = 65536;

constexpr uint32_t Saturate(uint64_t v) {
    return v > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                    : static_cast<uint32_t>(v);
}

// The room a file needs for n frames of the given size: header, chunks and
// the index that finishing adds.
constexpr uint64_t RiffSizeFor(uint64_t frames, uint64_t frameBytes) {
    return sizeof(AviFileHeader) - sizeof(AviChunkHeader) +
           frames * (sizeof(AviChunkHeader) + frameBytes + sizeof(AviIndexEntry)) +
           sizeof(AviChunkHeader);
}

} // namespace

uint32_t CAviWriter::FrameBytesFor(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) {
        return 0;
    }
    const uint64_t bytes =
        uint64_t{3} * static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    return RiffSizeFor(1, bytes) > CAviWriter::kMaxRiffSize ? 0 : static_cast<uint32_t>(bytes);
}

int CAviWriter::Open(const char* path, int32_t width, int32_t height) {
    Close();
    width_ = width;
    height_ = height;
    frameBytes_ = FrameBytesFor(width, height);
    frameRate_ = kNominalRate;
    frameCount_ = 0;
    full_ = false;
    writeFailed_ = false;
    index_.clear();
    if (frameBytes_ == 0 || path == nullptr || path[0] == '\0' || !file_.Open(path)) {
        return 0;
    }
    BuildHeader();
    if (!file_.WriteAt(0, &header_, sizeof header_)) {
        Close();
        return 0;
    }
    riffSize_ = sizeof(AviFileHeader) - sizeof(AviChunkHeader);
    movieSize_ = sizeof(uint32_t);
    const uint64_t empty = RiffSizeFor(0, frameBytes_);
    const uint64_t fit =
        maxRiffSize_ <= empty ? 0 : (maxRiffSize_ - empty) / (RiffSizeFor(1, frameBytes_) - empty);
    try {
        index_.reserve(static_cast<size_t>(std::min<uint64_t>(fit, kReservedIndexEntries)));
    } catch (const std::bad_alloc&) {
        // Frames are refused once the index has no room (see WriteFrame).
    }
    return 1;
}

void CAviWriter::BuildHeader() {
    const uint32_t bufferSize = frameBytes_ + sizeof(AviChunkHeader);
    AviFileHeader& h = header_;
    h = AviFileHeader{};
    h.riff = {FourCc("RIFF"), 0};
    h.riffType = FourCc("AVI ");
    // Both header lists end where the movie list begins.
    h.hdrl = {FourCc("LIST"), offsetof(AviFileHeader, movi) - offsetof(AviFileHeader, hdrlType)};
    h.hdrlType = FourCc("hdrl");
    h.avih = {FourCc("avih"), sizeof(AviMainHeader)};
    h.main.microSecPerFrame = 1000000 / kAviNominalFramesPerSecond;
    // Not patched at the end: the nominal rate's data rate.
    h.main.maxBytesPerSec = Saturate(uint64_t{frameBytes_} * kAviNominalFramesPerSecond);
    h.main.flags = kAviHasIndex | kAviWasCaptureFile;
    h.main.streams = 1;
    h.main.suggestedBufferSize = bufferSize;
    h.main.width = static_cast<uint32_t>(width_);
    h.main.height = static_cast<uint32_t>(height_);
    h.strl = {FourCc("LIST"), offsetof(AviFileHeader, movi) - offsetof(AviFileHeader, strlType)};
    h.strlType = FourCc("strl");
    h.strh = {FourCc("strh"), sizeof(AviStreamHeader)};
    h.strm.type = FourCc("vids");
    h.strm.handler = FourCc("DIB ");
    h.strm.scale = kAviStreamRate / kAviNominalFramesPerSecond;
    h.strm.rate = kAviStreamRate;
    h.strm.suggestedBufferSize = bufferSize;
    h.strf = {FourCc("strf"), sizeof(BitmapInfoHeader)};
    h.format.width = width_;
    h.format.height = height_; // positive: bottom-up rows
    h.format.planes = 1;
    h.format.bitCount = 24;
    h.movi = {FourCc("LIST"), 0};
    h.moviType = FourCc("movi");
}

int CAviWriter::WriteFrame(const uint8_t* pixels) {
    if (!file_.IsOpen() || full_ || writeFailed_ || pixels == nullptr) {
        return 0;
    }
    if (RiffSizeFor(uint64_t{frameCount_} + 1, frameBytes_) > maxRiffSize_ || !RoomInIndex()) {
        full_ = true;
        return 0;
    }
    // The chunk goes where the movie list ends: the list's size field is
    // followed by the "movi" code and movieSize_ - 4 bytes of chunks.
    const uint64_t at = offsetof(AviFileHeader, moviType) + uint64_t{movieSize_};
    const AviChunkHeader chunk{FourCc("00db"), frameBytes_};
    if (!file_.WriteAt(at, &chunk, sizeof chunk) ||
        !file_.WriteAt(at + sizeof chunk, pixels, frameBytes_)) {
        writeFailed_ = true;
        return 0;
    }
    index_.push_back({FourCc("00db"), kAviIndexKeyFrame, movieSize_, frameBytes_});
    movieSize_ += kChunkHeaderBytes + frameBytes_;
    riffSize_ += kChunkHeaderBytes + frameBytes_;
    ++frameCount_;
    return 1;
}

bool CAviWriter::RoomInIndex() {
    if (index_.size() < index_.capacity()) {
        return true;
    }
    try {
        index_.reserve(index_.capacity() * 2 + 1);
    } catch (const std::bad_alloc&) {
        return false; // the recorder thread must not throw
    } catch (const std::length_error&) {
        return false;
    }
    return true;
}

bool CAviWriter::Patch(uint64_t offset, uint32_t value) {
    return file_.WriteAt(offset, &value, sizeof value);
}

int CAviWriter::Finish(uint32_t rateHundredths) {
    if (!file_.IsOpen()) {
        return 0;
    }
    frameRate_ = rateHundredths != 0 ? rateHundredths : kNominalRate;
    const uint32_t indexBytes = frameCount_ * kIndexEntryBytes;
    const uint64_t at = sizeof(AviChunkHeader) + uint64_t{riffSize_};
    const AviChunkHeader idx1{FourCc("idx1"), indexBytes};
    bool ok = file_.WriteAt(at, &idx1, sizeof idx1) &&
              file_.WriteAt(at + sizeof idx1, index_.data(), indexBytes);
    riffSize_ += kChunkHeaderBytes + indexBytes;

    header_.riff.size = riffSize_;
    header_.movi.size = movieSize_;
    header_.main.totalFrames = frameCount_;
    header_.strm.length = frameCount_;
    header_.main.microSecPerFrame = 100000000 / frameRate_;
    header_.strm.scale = 1000000000 / frameRate_;
    ok = Patch(kAviRiffSizeOffset, header_.riff.size) && ok;
    ok = Patch(kAviMovieSizeOffset, header_.movi.size) && ok;
    ok = Patch(kAviTotalFramesOffset, frameCount_) && ok;
    ok = Patch(kAviLengthOffset, frameCount_) && ok;
    ok = Patch(kAviMicroSecPerFrameOffset, header_.main.microSecPerFrame) && ok;
    ok = Patch(kAviScaleOffset, header_.strm.scale) && ok;
    // A failed frame write may have left part of a chunk past the index.
    if (writeFailed_) {
        ok = file_.Truncate(sizeof(AviChunkHeader) + uint64_t{riffSize_}) && ok;
    }
    file_.Close();
    writeFailed_ = writeFailed_ || !ok;
    return ok ? 1 : 0;
}

void CAviWriter::Close() {
    file_.Close();
}

} // namespace vexlor
