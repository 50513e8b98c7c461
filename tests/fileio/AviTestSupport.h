// Helpers of the AVI tests: a temporary folder per test, file bytes, and on
// Linux the reading of a file by ffprobe and ffmpeg.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vexlor::test {

// A fresh folder under the system's temporary folder, removed with its files.
class CTempFolder {
public:
    CTempFolder();
    ~CTempFolder();
    CTempFolder(const CTempFolder&) = delete;
    CTempFolder& operator=(const CTempFolder&) = delete;
    std::string File(const char* name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

std::vector<uint8_t> ReadBytes(const std::string& path);
uint32_t U32At(const std::vector<uint8_t>& bytes, size_t offset);
std::string FourCcAt(const std::vector<uint8_t>& bytes, size_t offset);

// A finished file as our own reader sees it. ok when the layout holds: the
// RIFF and movie list sizes, one "00db" chunk of 3 x width x height bytes per
// frame after "movi", and an "idx1" index at the end whose key-frame entries
// point at those chunks (offsets from "movi"); fault says what did not.
struct ParsedAvi {
    bool ok = false;
    std::string fault;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t frames = 0;             // total frames (offset 48)
    uint32_t microSecPerFrame = 0;   // offset 32
    uint32_t scale = 0;              // offset 128
    std::vector<uint8_t> firstFrame; // top line first, bgr24
};
ParsedAvi ParseAvi(const std::string& path);

// What ffprobe says about a file's first video stream.
struct ProbedStream {
    bool ok = false;
    std::string codec;
    std::string pixelFormat;
    int width = 0;
    int height = 0;
    int framesRead = 0;
    std::string frameRate; // "num/den"
};

// True where ffprobe and ffmpeg are run (Linux); the Windows build checks
// the bytes only.
bool CanRunFfmpeg();
ProbedStream Probe(const std::string& path);
// All frames decoded as top-down bgr24 rows, concatenated.
std::vector<uint8_t> DecodeBgr24(const std::string& path);

} // namespace vexlor::test
