// snap / preview / record: still images, the live preview or trigger loop,
// and AVI recordings of the preview.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "FrameSink.h"
#include "Tool.h"
#include "vexlor/VexlorExt.h"
#include "vexlor/VexlorSim.h"

namespace vexlor::tool {

namespace {

using Clock = std::chrono::steady_clock;

// Ctrl-C ends a preview like its time limit: stopped, summed up, released.
volatile std::sig_atomic_t interrupted = 0;

// Only sets a flag, since little else may be done inside a signal handler. The preview and
// recording loops poll it and do the actual stopping.
void OnInterrupt(int) {
    interrupted = 1;
}

// Uses the steady clock, so a change of the system time does not shorten or stretch a run.
double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The output image of the current colour mode as the library delivers it:
// rows of `pitch` bytes (a multiple of 4).
struct ImageShape {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bits = 0;
    size_t Pitch() const {
        // Rounds the row up to the next multiple of 4: 5 pixels of 24 bits are 15 bytes and take
        // 16, while 8 pixels of 8 bits stay at 8.
        return (static_cast<size_t>(width) * static_cast<size_t>(bits) / 8 + 3) & ~size_t{3};
    }
    size_t Bytes() const { return Pitch() * static_cast<size_t>(height); }
};

// Call this after the camera options are applied. Window and colour mode change the result, and
// the buffers handed to the library are sized from it.
ImageShape CurrentShape(int32_t handle) {
    return {Vexlor_Width(handle), Vexlor_Height(handle), Vexlor_GetColorMode(handle)};
}

// Mean sample value of an image (16-bit samples little-endian).
double MeanSample(const std::vector<uint8_t>& image, const ImageShape& shape) {
    // The bytes that hold samples, without the padding at the end of a row. Rows are stepped by
    // Pitch(), but padding must not enter the mean.
    const size_t rowBytes = static_cast<size_t>(shape.width) * static_cast<size_t>(shape.bits) / 8;
    const bool wide = shape.bits == 16 || shape.bits == 48 || shape.bits == 64;
    double sum = 0;
    size_t samples = 0;
    for (int32_t y = 0; y < shape.height; ++y) {
        const uint8_t* row = image.data() + static_cast<size_t>(y) * shape.Pitch();
        // Each row is summed in integers and only then added to the double, so no small sample is
        // lost to rounding within a row.
        uint64_t rowSum = 0;
        if (wide) {
            for (size_t x = 0; x + 1 < rowBytes; x += 2) {
                // The low byte comes first: 0x34 followed by 0x12 reads as 0x1234.
                rowSum += row[x] | static_cast<uint32_t>(row[x + 1]) << 8;
            }
            samples += rowBytes / 2;
        } else {
            for (size_t x = 0; x < rowBytes; ++x) {
                rowSum += row[x];
            }
            samples += rowBytes;
        }
        sum += static_cast<double>(rowSum);
    }
    // An image without samples gives 0 instead of dividing by zero.
    return samples > 0 ? sum / static_cast<double>(samples) : 0.0;
}

// The top of the scale MeanSample works on. The list of 16-bit depths must match the one there, or
// the printed mean and its maximum would not belong together.
int32_t FullScale(const ImageShape& shape) {
    return shape.bits == 16 || shape.bits == 48 || shape.bits == 64 ? 65535 : 255;
}

struct FileFormat {
    const char* name;
    int32_t format;
    const char* extensions; // space-separated, with the dot
};

constexpr FileFormat kFormats[] = {
    {"bmp", VEXLOR_FILE_BMP, ".bmp"},
    {"raw", VEXLOR_FILE_RAW, ".raw"},
    {"jpeg", VEXLOR_FILE_JPEG_100, ".jpg .jpeg"},
    {"jpeg70", VEXLOR_FILE_JPEG_70, ""},
    {"jpeg20", VEXLOR_FILE_JPEG_20, ""},
    {"png", VEXLOR_FILE_PNG, ".png"},
    {"tiff", VEXLOR_FILE_TIFF, ".tif .tiff"},
};

// A given format name decides alone, even against the extension; without one the extension is
// looked up. Returns null when nothing matches, and the caller words the error.
const FileFormat* FindFormat(const std::optional<std::string>& name, const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](char c) {
        // The cast to unsigned char is needed because tolower is undefined for negative values,
        // which a plain char may hold for non-ASCII letters.
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    });
    for (const FileFormat& f : kFormats) {
        // The spaces around both sides make it a whole-word search: " .tif " is found in " .tif
        // .tiff ", but " .ti " is not. A path without an extension matches no entry.
        if (name ? *name == f.name
                 : !ext.empty() && (" " + std::string(f.extensions) + " ").find(" " + ext + " ") !=
                                       std::string::npos) {
            return &f;
        }
    }
    return nullptr;
}

// "shot.png", 3 of 12 -> "shot-03.png".
std::string NumberedPath(const std::string& path, int index, int count) {
    if (count == 1) {
        return path;
    }
    const std::filesystem::path p(path);
    // Pads to the width of the highest number, so the files sort by name in the order they were
    // taken. A single snapshot keeps its path unchanged.
    const int digits = static_cast<int>(std::to_string(count).size());
    char number[16];
    std::snprintf(number, sizeof number, "-%0*d", digits, index);
    // The number goes between stem and extension, and the folder stays in front, so the extension
    // still names the format.
    return (p.parent_path() / (p.stem().string() + number + p.extension().string())).string();
}

// Window "WxH" or "WxH+X+Y".
bool ParseWindow(const std::string& text, int32_t* w, int32_t* h, int32_t* x, int32_t* y) {
    int width = 0, height = 0, left = 0, top = 0;
    char end = 0;
    // The result counts the fields read: 2 for a size and 4 for a size with a position. The extra
    // character is there to catch text after the full form: 640x480+0+0z gives 5 and is refused,
    // as is 640x480+10 with its 3.
    const int n = std::sscanf(text.c_str(), "%dx%d+%d+%d%c", &width, &height, &left, &top, &end);
    if (n != 2 && n != 4) {
        return false;
    }
    *w = width;
    *h = height;
    *x = left;
    *y = top;
    // The outputs are already set when the range check fails, so callers may use them only after a
    // true result.
    return width > 0 && height > 0 && left >= 0 && top >= 0;
}

// The settings snap, preview and mask capture accept, applied as `vexlor set`
// would.
constexpr CArguments::Option kCameraOptions[] = {
    {"exposure", 'e', true},
    {"gain", 'g', true},
    {"color-mode", 'c', true},
    {"window", 'w', true},
};

} // namespace

// Applies the options that were given and leaves the camera's other settings as they are. Returns
// 0 or the exit status of the first failure; settings made before that failure stay in force.
int ApplyCameraOptions(CSession& session, const CArguments& args, const char* command) {
    const int32_t h = session.Handle();
    struct Value {
        const char* option;
        int32_t id;
    };
    for (const Value& v :
         {Value{"exposure", FILTER_EXPOSURE_TIME}, Value{"gain", FILTER_GLOBAL_GAIN}}) {
        if (const auto text = args.Value(v.option)) {
            const auto value = ParseInt(*text);
            if (!value) {
                return UsageError(command, "--" + std::string(v.option) + " takes a number");
            }
            // Old errors are cleared just before each library call, so that what is reported
            // afterwards belongs to this setting.
            session.ClearErrors();
            if (Vexlor_SetFilterValue(h, v.id, *value) == 0) {
                return session.Fail("setting the " + std::string(v.option) + " to " + *text);
            }
        }
    }
    if (const auto text = args.Value("color-mode")) {
        const auto bits = ParseInt(*text);
        if (!bits) {
            return UsageError(command, "--color-mode takes the bits per pixel (8 or 16)");
        }
        session.ClearErrors();
        if (Vexlor_SetColorMode(h, *bits) == 0) {
            return session.Fail("setting the colour mode to " + *text + " bits");
        }
    }
    if (const auto text = args.Value("window")) {
        int32_t w = 0, hgt = 0, x = 0, y = 0;
        if (!ParseWindow(*text, &w, &hgt, &x, &y)) {
            return UsageError(command, "--window takes WIDTHxHEIGHT or WIDTHxHEIGHT+X+Y");
        }
        int32_t totalWidth = 0, totalHeight = 0;
        // The total size is only read so that it can be passed back unchanged. This happens before
        // the errors are cleared, which keeps an error of the query out of the report on the set
        // call.
        Vexlor_GetCaptureWindowEx(h, &totalWidth, nullptr, nullptr, &totalHeight, nullptr, nullptr);
        session.ClearErrors();
        // The arguments go axis by axis: total, offset, size for the width, then the same for the
        // height.
        if (Vexlor_SetCaptureWindowEx(h, totalWidth, x, w, totalHeight, y, hgt) == 0) {
            return session.Fail("setting the capture window to " + *text);
        }
    }
    return 0;
}

// Opens the camera and applies the camera options: 0, or the exit status.
int OpenCamera(CSession& session, const CArguments& args, const char* command) {
    if (!session.Open(true)) {
        return kExitFailure;
    }
    return ApplyCameraOptions(session, args, command);
}

// Adds the shared camera options behind a command's own. The list is taken by value, so the
// caller's copy is not changed.
std::vector<CArguments::Option> WithCameraOptions(std::vector<CArguments::Option> options) {
    options.insert(options.end(), std::begin(kCameraOptions), std::end(kCameraOptions));
    return options;
}

namespace {

// The whole command line is checked before the camera is opened, so a typing mistake changes no
// camera setting.
int RunSnap(CSession& session, const std::vector<std::string>& words) {
    CArguments args;
    if (!args.Parse(words,
                    WithCameraOptions(
                        {{"output", 'o', true}, {"count", 'n', true}, {"format", 'f', true}})) ||
        !args.Positional().empty()) {
        return UsageError("snap", "bad arguments");
    }
    const std::optional<std::string> output = args.Value("output");
    if (!output) {
        return UsageError("snap", "say where to save with -o FILE");
    }
    const FileFormat* format = FindFormat(args.Value("format"), *output);
    if (format == nullptr) {
        // The same null result has two causes: a format name that is not in the table, or a path
        // whose extension says nothing.
        return UsageError("snap", args.Has("format") ? "unknown format " + *args.Value("format")
                                                     : "cannot tell the format from " + *output +
                                                           "; give --format");
    }
    const std::optional<int32_t> count = ParseInt(args.Value("count").value_or("1"));
    if (!count || *count < 1 || *count > 100000) {
        return UsageError("snap", "-n takes a count from 1");
    }
    if (const int status = OpenCamera(session, args, "snap"); status != 0) {
        return status;
    }
    const int32_t h = session.Handle();
    const ImageShape shape = CurrentShape(h);
    // One buffer serves all snapshots, as the window and colour mode do not change inside the
    // loop.
    std::vector<uint8_t> image(shape.Bytes());
    for (int i = 1; i <= *count; ++i) {
        const std::string path = NumberedPath(*output, i, *count);
        session.ClearErrors();
        // SaveImage gets the handle but not this buffer, so the snapshot has to come first. The
        // buffer is used for the mean printed below.
        if (Vexlor_SnapShot(h, image.data(), static_cast<int32_t>(image.size()), 1) == 0) {
            return session.Fail("taking snapshot " + std::to_string(i));
        }
        if (Vexlor_SaveImage(h, path.c_str(), format->format) == 0) {
            return session.Fail("saving " + path, "the file could not be written");
        }
        // With the error code argument a path that cannot be resolved does not throw; the path as
        // typed is printed instead.
        std::error_code ec;
        const std::filesystem::path where = std::filesystem::absolute(path, ec);
        std::printf("saved %s (%s, %d x %d, %d bits, mean %.1f of %d)\n",
                    (ec ? path : where.string()).c_str(), format->name,
                    static_cast<int>(shape.width), static_cast<int>(shape.height),
                    static_cast<int>(shape.bits), MeanSample(image, shape), FullScale(shape));
    }
    return 0;
}

// Counts of one preview run.
struct PreviewCounts {
    int frames = 0;
    int failed = 0;
    int pulses = 0; // sent to a virtual camera (--pulse-ms)
    intptr_t lastFailure = 0;
    uintptr_t lastInfo = 0; // wParam of the last frame: the handle's FrameInfo
};

void PrintLive(const PreviewCounts& counts, double seconds, double rate, unsigned dropped,
               bool terminal) {
    // On a terminal the carriage return rewrites the same line, and the two trailing spaces cover
    // the end of a slightly longer one. Elsewhere each report gets its own line.
    std::printf("%s%6.1f s  frames %d  %.1f fps  dropped %u  failed %d%s", terminal ? "\r" : "",
                seconds, counts.frames, rate, dropped, counts.failed, terminal ? "  " : "\n");
    // Without a newline the text could sit in the output buffer, so it is flushed by hand.
    std::fflush(stdout);
}

// Checks the options, starts the library's loop with a frame sink, counts the messages it posts
// until an end condition holds, then stops the loop and sums up. The order at the end matters,
// because the image and the frame record belong to the library until the stop.
int RunPreview(CSession& session, const std::vector<std::string>& words) {
    CArguments args;
    if (!args.Parse(words, WithCameraOptions({{"seconds", 's', true},
                                              {"frames", 'n', true},
                                              {"trigger", 't', false},
                                              {"pulse-ms", 0, true},
                                              {"no-window", 0, false}})) ||
        !args.Positional().empty()) {
        return UsageError("preview", "bad arguments");
    }
    // Without options the run lasts 3 seconds. With --frames alone the limit is 1e9 seconds, in
    // effect none, and with both, whichever is reached first ends the run.
    const std::optional<double> seconds = args.Has("seconds") || !args.Has("frames")
                                              ? ParseDouble(args.Value("seconds").value_or("3"))
                                              : std::optional<double>(1e9);
    const std::optional<int32_t> frames = ParseInt(args.Value("frames").value_or("2147483647"));
    const std::optional<int32_t> pulseMs = ParseInt(args.Value("pulse-ms").value_or("0"));
    if (!seconds || *seconds <= 0 || !frames || *frames < 1 || !pulseMs || *pulseMs < 0) {
        return UsageError("preview", "--seconds, --frames and --pulse-ms take positive numbers");
    }
    const bool trigger = args.Has("trigger");
    // Pulses drive only the trigger loop; the plain preview would run without them.
    if (*pulseMs > 0 && !trigger) {
        return UsageError("preview", "--pulse-ms goes with --trigger");
    }
    if (const int status = OpenCamera(session, args, "preview"); status != 0) {
        return status;
    }
    const int32_t h = session.Handle();
    if (*pulseMs > 0 && VexlorSim_Count() == 0) {
        std::fprintf(stderr, "vexlor preview: --pulse-ms triggers virtual cameras only\n");
        return kExitUsage;
    }
    // The sink must exist before the loop starts, since its window is where the loop posts its
    // messages.
    CFrameSink sink;
    if (!sink.Ready()) {
        std::fprintf(stderr, "vexlor: the frame port could not be made\n");
        return kExitFailure;
    }
    if (args.Has("no-window")) {
        Vexlor_SetPreviewWindow(h, nullptr, 0, 0, 0, 0);
    }
    const ImageShape shape = CurrentShape(h);
    // The library writes into this buffer for as long as the loop runs, so there must be no return
    // between a successful start and Vexlor_StopPreview.
    std::vector<uint8_t> image(shape.Bytes());
    const auto size = static_cast<int32_t>(image.size());
    session.ClearErrors();
    const int32_t started = trigger
                                ? Vexlor_Trigger(h, sink.Window(), image.data(), size, 1)
                                : Vexlor_CallBackPreview(h, sink.Window(), image.data(), size, 1);
    if (started == 0) {
        return session.Fail(trigger ? "starting the trigger loop" : "starting the preview");
    }
    const bool terminal = StdoutIsTerminal();
    PreviewCounts counts;
    const Clock::time_point start = Clock::now();
    // The first pulse is sent one interval after the start, not at once.
    Clock::time_point lastLine = start, lastPulse = start;
    int framesAtLastLine = 0;
    bool lost = false;
    // Four updates a second on a terminal, where the line is rewritten, and one a second where
    // each adds a line.
    const double lineEvery = terminal ? 0.25 : 1.0;
    // The previous handler is kept and put back after the stop, so Ctrl-C has its usual effect
    // outside the loop.
    const auto previousHandler = std::signal(SIGINT, OnInterrupt);
    while (counts.frames < *frames && SecondsSince(start) < *seconds && !lost && !interrupted) {
        if (*pulseMs > 0 && SecondsSince(lastPulse) * 1000 >= *pulseMs) {
            // Only pulses the virtual camera accepted are counted.
            counts.pulses += VexlorSim_Trigger(session.Device()) != 0 ? 1 : 0;
            lastPulse = Clock::now();
        }
        FrameMessage m;
        // The wait is bounded so that the time limit, Ctrl-C and the next pulse are looked at in
        // time: with --pulse-ms 20 it lasts at most 20 ms, with 200 or without pulses at most 50
        // ms.
        if (sink.Wait(*pulseMs > 0 ? std::min(*pulseMs, 50) : 50, &m) &&
            m.message == WM_CAMERA_FRAME) {
            // A frame message with a nonzero wParam carries the address of the frame record; zero
            // marks a failure, with its error code in lParam.
            if (m.wParam != 0) {
                ++counts.frames;
                counts.lastInfo = m.wParam;
            } else {
                ++counts.failed;
                counts.lastFailure = m.lParam;
                // Only a lost device ends the loop. Other failures are counted and the run goes
                // on.
                lost = m.lParam == VEXLOR_ERR_DEVICE_LOST;
            }
        }
        if (const double since = SecondsSince(lastLine); since >= lineEvery) {
            // The live rate covers only the time since the last line: 8 new frames in 0.25 s show
            // as 32 fps. The summary's rate covers the whole run.
            PrintLive(counts, SecondsSince(start), (counts.frames - framesAtLastLine) / since,
                      sink.Dropped(), terminal);
            lastLine = Clock::now();
            framesAtLastLine = counts.frames;
        }
    }
    // Taken before the stop, so the time spent stopping does not lower the average rate.
    const double elapsed = SecondsSince(start);
    Vexlor_StopPreview(h);
    std::signal(SIGINT, previousHandler);
    // The loop has ended: the frame record and the buffer are no longer
    // written.
    double libraryRate = 0;
    if (counts.lastInfo != 0) {
        // The record holds tenths, so 299 means 29.9 fps. With no frame received there is no
        // record to read, and the rate stays 0.
        libraryRate = reinterpret_cast<const FrameInfo*>(counts.lastInfo)->frameRateTenths / 10.0;
    }
    if (terminal) {
        std::printf("\n");
    }
    std::printf("%s: %d frames in %.1f s, %.1f fps (library: %.1f fps), %u dropped, %d failed",
                trigger ? "trigger" : "preview", counts.frames, elapsed, counts.frames / elapsed,
                libraryRate, sink.Dropped(), counts.failed);
    if (*pulseMs > 0) {
        std::printf(", %d pulses", counts.pulses);
    }
    // Without a frame the buffer holds nothing from the camera, so its mean would say nothing.
    if (counts.frames > 0) {
        std::printf(", last frame %d x %d, %d bits, mean %.1f of %d", static_cast<int>(shape.width),
                    static_cast<int>(shape.height), static_cast<int>(shape.bits),
                    MeanSample(image, shape), FullScale(shape));
    }
    std::printf("\n");
    if (counts.failed > 0) {
        const auto code = static_cast<int32_t>(counts.lastFailure);
        std::fprintf(stderr, "vexlor: %s: %s (%d frame%s failed)\n", ErrorName(code),
                     ErrorSentence(code), counts.failed, counts.failed == 1 ? "" : "s");
    }
    // A lost device is a failure even if frames came before it. No frames at all fail a preview
    // but not a trigger run, where there may simply have been no pulse.
    if (lost || (counts.frames == 0 && !trigger)) {
        if (counts.failed == 0) {
            std::fprintf(stderr, "vexlor: no frames arrived\n");
        }
        return kExitFailure;
    }
    return 0;
}

// How long a recording may wait for its first frame, on top of its duration
// (the duration counts from the first frame).
constexpr double kRecordGraceSeconds = 10;

// The recorder writes the file by itself; this function starts it, polls its summary until it ends
// or has to be stopped, and turns the final summary into text and an exit status.
int RunRecord(CSession& session, const std::vector<std::string>& words) {
    CArguments args;
    if (!args.Parse(words, WithCameraOptions({{"output", 'o', true},
                                              {"seconds", 's', true},
                                              {"wait-time", 0, true},
                                              {"show", 0, false}})) ||
        !args.Positional().empty()) {
        return UsageError("record", "bad arguments");
    }
    const std::optional<std::string> output = args.Value("output");
    if (!output) {
        return UsageError("record", "say where to record with -o FILE");
    }
    const std::optional<double> seconds = ParseDouble(args.Value("seconds").value_or("3"));
    // The upper limit keeps the milliseconds within 32 bits: 2e6 seconds are 2,000,000,000 ms,
    // just under the largest value of 2,147,483,647.
    if (!seconds || *seconds < 0 || *seconds > 2e6) {
        return UsageError("record", "--seconds takes a duration from 0 (0: two frames)");
    }
    // The default of -1 means the wait time is left alone. A negative number that was typed
    // therefore has to be refused separately, which is why the check asks whether the option was
    // given.
    const std::optional<int32_t> waitTime = ParseInt(args.Value("wait-time").value_or("-1"));
    if (!waitTime || (args.Has("wait-time") && *waitTime < 0)) {
        return UsageError("record", "--wait-time takes milliseconds from 0");
    }
    if (const int status = OpenCamera(session, args, "record"); status != 0) {
        return status;
    }
    const int32_t h = session.Handle();
    if (*waitTime >= 0) {
        session.ClearErrors();
        if (Vexlor_SetWaitTime(h, *waitTime) == 0) {
            return session.Fail("setting the wait time to " + std::to_string(*waitTime) + " ms");
        }
    }
    const ImageShape shape = CurrentShape(h);
    const auto durationMs = static_cast<int32_t>(*seconds * 1000);
    session.ClearErrors();
    if (Vexlor_Record(h, output->c_str(), durationMs, args.Has("show") ? 1 : 0) == 0) {
        return session.Fail("starting the recording into " + *output);
    }
    // The recorder ends by itself once the duration has passed; Ctrl-C or a
    // preview that brings no frame ends it through the stop.
    const Clock::time_point start = Clock::now();
    const auto previousHandler = std::signal(SIGINT, OnInterrupt);
    VexlorRecordSummary summary{};
    // The summary is fetched first in each round, so the test of its recording field sees fresh
    // values. With the default 3 seconds the loop gives up after 13.
    while (VexlorExt_GetRecordSummary(h, &summary) != 0 && summary.recording != 0 && !interrupted &&
           SecondsSince(start) < *seconds + kRecordGraceSeconds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Must be read before the stop and the second summary, after which a recording cut short can
    // no longer be told from one that ran to its end.
    const bool stoppedEarly = summary.recording != 0;
    Vexlor_StopPreview(h); // completes a recording still running
    std::signal(SIGINT, previousHandler);
    // Fetched again because the stop may have completed the file, which makes the counts from the
    // loop out of date.
    VexlorExt_GetRecordSummary(h, &summary);
    std::error_code ec;
    const std::filesystem::path where = std::filesystem::absolute(*output, ec);
    // The rate is stored in hundredths, so 2997 prints as 29.97. With fewer than two frames there
    // is no interval to measure, and the text marks the rate as nominal.
    std::printf("recorded %s: %u frames of %d x %d (from %d bits), %u skipped, %.2f fps%s%s\n",
                (ec ? *output : where.string()).c_str(), summary.framesWritten,
                static_cast<int>(shape.width), static_cast<int>(shape.height),
                static_cast<int>(shape.bits), summary.framesSkipped, summary.rateHundredths / 100.0,
                summary.framesWritten < 2 ? " (nominal: nothing to measure)" : " measured",
                stoppedEarly ? ", stopped early" : "");
    // A full file is reported but does not by itself make the command fail; a failed write or a
    // recording without frames does.
    if (summary.fileFull != 0) {
        std::fprintf(stderr, "vexlor: the file reached its 4 GiB limit\n");
    }
    if (summary.writeFailed != 0) {
        std::fprintf(stderr, "vexlor: a write failed; the file holds the frames before it\n");
        return kExitFailure;
    }
    if (summary.framesWritten == 0) {
        std::fprintf(stderr, "vexlor: no frames arrived\n");
        return kExitFailure;
    }
    return 0;
}

} // namespace

const char* const kCameraHelp =
    "  -e, --exposure N   exposure in units of 100 us\n"
    "  -g, --gain N       global gain\n"
    "  -c, --color-mode B bits per pixel of the output (8 or 16)\n"
    "  -w, --window WxH[+X+Y]  capture window on the sensor\n"
    "Exposure and gain are saved with the camera, as with vexlor set.\n";

// The usage texts are static because the table gets only pointers to their characters. They are
// built on the first call and last until the program ends, so the returned entries stay valid.
std::vector<Command> CaptureCommands() {
    static const std::string snapUsage =
        std::string("snap -o FILE [-n N] [--format F] [camera options]\n\n"
                    "Takes N snapshots (default 1) and saves them; N > 1 numbers the files\n"
                    "(shot-1.png, shot-2.png, ...). The format follows the extension (.bmp .raw\n"
                    ".jpg .jpeg .png .tif .tiff) or --format bmp|raw|jpeg|jpeg70|jpeg20|png|tiff.\n"
                    "Prints where each file went and its mean brightness.\n\n") +
        kCameraHelp;
    static const std::string previewUsage =
        std::string("preview [--seconds S] [--frames N] [--trigger [--pulse-ms MS]] "
                    "[--no-window] [camera options]\n\n"
                    "Runs the live preview for S seconds (default 3; no limit when only --frames\n"
                    "is given) or N frames, whichever comes first, or until Ctrl-C, with every\n"
                    "frame posted to the tool and copied into its buffer. Shows frames received,\n"
                    "frame rate and dropped or failed frames, then a summary. The\n"
                    "library shows its preview window on the display (none without one, or with\n"
                    "--no-window).\n"
                    "--trigger runs the hardware-trigger loop instead (one frame per pulse);\n"
                    "--pulse-ms sends a pulse every MS milliseconds to a virtual camera; the\n"
                    "summary counts the pulses sent.\n\n") +
        kCameraHelp;
    static const std::string recordUsage =
        std::string("record -o FILE [--seconds S] [--wait-time MS] [--show] [camera options]\n\n"
                    "Records the live preview into an uncompressed AVI file (24-bit frames) for\n"
                    "S seconds (default 3) from the first frame; 0 records two frames. Ctrl-C\n"
                    "stops early with a complete file. Prints the frames written, the preview\n"
                    "frames skipped (those that came while the previous one was being written)\n"
                    "and the measured frame rate written into the file.\n"
                    "  --wait-time MS  the preview loop's pause before each frame, for this\n"
                    "                  run (0 takes frames as fast as they come)\n"
                    "  --show          show the library's preview window while recording\n\n") +
        kCameraHelp;
    return {
        {"snap", "take snapshots and save them (BMP, raw, JPEG, PNG, TIFF)", snapUsage.c_str(),
         &RunSnap},
        {"preview", "run the live preview or the trigger loop for a while", previewUsage.c_str(),
         &RunPreview},
        {"record", "record the live preview into an AVI file", recordUsage.c_str(), &RunRecord},
    };
}

} // namespace vexlor::tool
