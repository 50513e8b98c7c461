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
