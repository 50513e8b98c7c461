/*
 * Checks finished AVI files in two ways: ParseAvi compares the bytes with one fixed layout, while
 * Probe and DecodeBgr24 pass the file to ffprobe and ffmpeg through a shell. ParseAvi loads the
 * whole file with ReadBytes and looks at it through U32At and FourCcAt, which answer an offset
 * past the end with a fixed value instead of reading there. CTempFolder owns a directory for as
 * long as the object lives. On Windows neither tool is started and both results stay empty, so
 * callers ask CanRunFfmpeg first.
 */
#include "fileio/AviTestSupport.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

namespace vexlor::test {

namespace {

#ifndef _WIN32
// The output of a shell command; empty when it could not be run.
std::string RunCommand(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    char buffer[65536];
    size_t n;
    // Block reads with an explicit length keep zero bytes, which the raw pixels asked for by
    // DecodeBgr24 may contain.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, n);
    }
    ::pclose(pipe);
    return out;
}

// Makes a path one shell word. Inside single quotes only the quote itself is special, so each one
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string Quoted(const std::string& path) {
    std::string q = "'";
    for (char c : path) {
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return q + "'";
}
#endif

} // namespace

CTempFolder::CTempFolder() {
    static std::atomic<unsigned> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    std::ostringstream name;
    // Tests run in parallel processes: time, a random word and a counter
    // keep their folders apart.
    name << "vexlor-avi-" << stamp << "-" << std::random_device{}() << "-" << counter.fetch_add(1);
    path_ = std::filesystem::temp_directory_path() / name.str();
    std::filesystem::create_directories(path_);
}

CTempFolder::~CTempFolder() {
    // The overload with an error code does not throw on a file that cannot be removed, so a failed
    // cleanup cannot end the test process from a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

// Reads least significant byte first, as RIFF stores numbers: 90 01 00 00 (hex) gives 400. The
// bytes are widened before the shift so that a high top byte does not reach a sign bit.
uint32_t U32At(const std::vector<uint8_t>& bytes, size_t offset) {
    if (offset + 4 > bytes.size()) {
        return 0xDEADBEEF;
    }
    return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<uint32_t>(bytes[offset + 2]) << 16 |
           static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

std::string FourCcAt(const std::vector<uint8_t>& bytes, size_t offset) {
    if (offset + 4 > bytes.size()) {
        return "";
    }
    return std::string(bytes.begin() + static_cast<ptrdiff_t>(offset),
                       bytes.begin() + static_cast<ptrdiff_t>(offset) + 4);
}

// Each check relies on the ones before it: the headers give the frame size and count, these give
// the place of the index, and only then are chunks and entries compared. The first mismatch ends
// the parse with ok still false and the fields read so far filled in.
ParsedAvi ParseAvi(const std::string& path) {
    ParsedAvi avi;
    const std::vector<uint8_t> bytes = ReadBytes(path);
    auto fail = [&avi](const std::string& fault) {
        avi.fault = fault;
        return avi;
    };
    constexpr size_t kMovi = 228; // the "movi" code; chunks follow it
    // The least size is 240 bytes: "movi" ends at 232, and a file without frames still has the
    // 8-byte header of its index.
    if (bytes.size() < kMovi + 4 + 8 || FourCcAt(bytes, 0) != "RIFF" ||
        FourCcAt(bytes, 8) != "AVI " || FourCcAt(bytes, kMovi) != "movi") {
        return fail("no RIFF AVI file with its movie list at 220");
    }
    // A RIFF size leaves out the code and the size field themselves, hence the 8.
    if (U32At(bytes, 4) != bytes.size() - 8) {
        return fail("RIFF size " + std::to_string(U32At(bytes, 4)) + " for a file of " +
                    std::to_string(bytes.size()) + " bytes");
    }
    avi.microSecPerFrame = U32At(bytes, 32);
    avi.frames = U32At(bytes, 48);
    avi.width = U32At(bytes, 64);
    avi.height = U32At(bytes, 68);
    avi.scale = U32At(bytes, 128);
    if (U32At(bytes, 140) != avi.frames || U32At(bytes, 184) != avi.width ||
        U32At(bytes, 188) != avi.height) {
        return fail("the stream and format headers disagree with the main header");
    }
    // Computed in 64 bits, so large dimensions from a damaged header do not wrap round to a size
    // that matches.
    const uint64_t frameBytes = uint64_t{3} * avi.width * avi.height;
    const uint64_t movieSize = 4 + avi.frames * (8 + frameBytes);
    if (U32At(bytes, 224) != movieSize) {
        return fail("movie list size " + std::to_string(U32At(bytes, 224)) + " for " +
                    std::to_string(avi.frames) + " frames");
    }
    // The list size counts from the "movi" code, so adding it to that offset lands just behind the
    // last chunk. Three frames of 8 x 6: 144 bytes each, list size 4 + 3 * 152 = 460, index at
    // 688, file size 744.
    const size_t idx1 = kMovi + static_cast<size_t>(movieSize);
    if (bytes.size() != idx1 + 8 + 16 * uint64_t{avi.frames} || FourCcAt(bytes, idx1) != "idx1" ||
        U32At(bytes, idx1 + 4) != 16 * avi.frames) {
        return fail("no index of one entry per frame at the end");
    }
    for (uint32_t i = 0; i < avi.frames; ++i) {
        // Counted from "movi", so the same number finds the chunk and must stand in the index
        // entry. With 144-byte frames, frame 1 has 4 + 152 = 156.
        const size_t offset = static_cast<size_t>(4 + i * (8 + frameBytes));
        const size_t entry = idx1 + 8 + 16 * size_t{i};
        if (FourCcAt(bytes, kMovi + offset) != "00db" ||
            U32At(bytes, kMovi + offset + 4) != frameBytes || FourCcAt(bytes, entry) != "00db" ||
            U32At(bytes, entry + 4) != 0x10 || U32At(bytes, entry + 8) != offset ||
            U32At(bytes, entry + 12) != frameBytes) {
            return fail("chunk or index entry " + std::to_string(i) + " is wrong");
        }
    }
    if (avi.frames > 0) {
        // The chunk holds the bottom line first.
        const size_t row = size_t{3} * avi.width;
        const uint8_t* pixels = bytes.data() + kMovi + 4 + 8;
        // Testing before the decrement lets the unsigned y run from height - 1 down to 0 without
        // wrapping.
        for (uint32_t y = avi.height; y-- > 0;) {
            avi.firstFrame.insert(avi.firstFrame.end(), pixels + y * row, pixels + (y + 1) * row);
        }
    }
    avi.ok = true;
    return avi;
}

bool CanRunFfmpeg() {
#ifdef _WIN32
    return false;
#else
    return true;
#endif
}

ProbedStream Probe(const std::string& path) {
    ProbedStream s;
#ifndef _WIN32
    // -count_frames makes ffprobe read the whole stream, which nb_read_frames needs. Error text
    // joins the output but has no effect unless it looks like one of the keys below.
    const std::string out = RunCommand(
        "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
        "stream=codec_name,pix_fmt,width,height,nb_read_frames,r_frame_rate -of default=nw=1 " +
        Quoted(path) + " 2>&1");
    std::istringstream lines(out);
    std::string line;
    int fields = 0;
    while (std::getline(lines, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        ++fields;
        if (key == "codec_name") {
            s.codec = value;
        } else if (key == "pix_fmt") {
            s.pixelFormat = value;
        } else if (key == "width") {
            s.width = std::atoi(value.c_str());
        } else if (key == "height") {
            s.height = std::atoi(value.c_str());
        } else if (key == "nb_read_frames") {
            s.framesRead = std::atoi(value.c_str());
        } else if (key == "r_frame_rate") {
            s.frameRate = value;
        } else {
            --fields;
        }
    }
    // Only recognised keys are counted, since the last branch takes its increment back. A missing
    // or repeated key therefore leaves ok false.
    s.ok = fields == 6;
#else
    (void)path;
#endif
    return s;
}

std::vector<uint8_t> DecodeBgr24(const std::string& path) {
#ifndef _WIN32
    // Error output is not merged here, as it would mix with the pixels on standard output.
    const std::string out =
        RunCommand("ffmpeg -v error -i " + Quoted(path) + " -f rawvideo -pix_fmt bgr24 - ");
    return std::vector<uint8_t>(out.begin(), out.end());
#else
    (void)path;
    return {};
#endif
}

} // namespace vexlor::test
