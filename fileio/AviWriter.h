// CAviWriter: writes one uncompressed video stream of 24-bit bottom-up frames
// into an AVI file. The headers go out at once when the file is opened; each
// frame is one chunk header and one pixel block written where the movie list
// ends; finishing appends the index and patches sizes, frame counts and the
// measured rate into the headers in place.
#pragma once

#include <cstdint>
#include <vector>

#include "fileio/AviFormat.h"
#include "platform/OutputFile.h"

namespace vexlor {

class CAviWriter {
public:
    // The RIFF size (file size - 8) the file may reach; the default is the
    // most its 32-bit size fields can express.
    static constexpr uint32_t kMaxRiffSize = 0xFFFFFFFF;
    explicit CAviWriter(uint32_t maxRiffSize = kMaxRiffSize) : maxRiffSize_(maxRiffSize) {}
    ~CAviWriter() { Close(); }
    CAviWriter(const CAviWriter&) = delete;
    CAviWriter& operator=(const CAviWriter&) = delete;

    // Bytes of one frame, three per pixel and rows without padding; 0 when
    // the geometry is not positive or one frame would not fit in a file
    // whose sizes are 32-bit.
    static uint32_t FrameBytesFor(int32_t width, int32_t height);

    // Closes any file held, sets the geometry, the nominal rate and frame
    // count 0, opens the path (truncating) and writes everything up to and
    // including "movi". 1 on success; 0 for a geometry FrameBytesFor refuses
    // or a file that cannot be opened or written (nothing is left open).
    int Open(const char* path, int32_t width, int32_t height);

    // Appends one frame of FrameBytes() bytes and its index entry. 1 when
    // written; 0 when no file is open, the file has no room for another frame
    // and its index entry or no memory for the entry (Full()), or the write
    // failed (WriteFailed()).
    // After a 0 no further frame is taken; Finish still completes the file
    // with the frames written before.
    int WriteFrame(const uint8_t* pixels);

    // Writes the index, patches the headers with the frame count and the rate
    // in hundredths of a frame per second (0: the nominal 30 fps), cuts off
    // anything a failed write left behind, and closes the file. 1 when every
    // write succeeded; 0 when no file was open or a write failed.
    int Finish(uint32_t rateHundredths);

    // Closes the file without finishing it.
    void Close();

    bool IsOpen() const { return file_.IsOpen(); }
    bool Full() const { return full_; }
    bool WriteFailed() const { return writeFailed_; }
    uint32_t FrameCount() const { return frameCount_; }
    uint32_t FrameBytes() const { return frameBytes_; }
    // Hundredths of a frame per second: nominal until finished.
    uint32_t FrameRate() const { return frameRate_; }
    const AviFileHeader& Header() const { return header_; }

private:
    void BuildHeader();
    bool Patch(uint64_t offset, uint32_t value);
    // Makes room for one more index entry beforehand, so that no frame is
    // written that the index could not list. False when memory runs out.
    bool RoomInIndex();

    uint32_t maxRiffSize_;
    platform::COutputFile file_;
    AviFileHeader header_{};
    // Bytes after the RIFF size field and after the movie list's size field.
    uint32_t riffSize_ = 0;
    uint32_t movieSize_ = 0;
    // Reserved when the file is opened; see Open.
    std::vector<AviIndexEntry> index_;
    int32_t width_ = 0;
    int32_t height_ = 0;
    uint32_t frameBytes_ = 0;
    uint32_t frameRate_ = 0;
    uint32_t frameCount_ = 0;
    bool full_ = false;
    bool writeFailed_ = false;
};

} // namespace vexlor
