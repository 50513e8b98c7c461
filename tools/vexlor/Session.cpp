/*
 * Gives the subcommands what they share: reading words as options and numbers, holding the library
 * handle, and reporting failures. CArguments sorts the words into options and positional words,
 * which the command then queries. CSession makes its handle in Open and releases it in the
 * destructor. Error reports depend on order: clear the stack, make the call, and on failure call
 * Fail at once, since it pops the newest code and looks up its text here. The messages go to
 * stderr, which leaves stdout to the results of the commands.
 */
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "Tool.h"

namespace vexlor::tool {

namespace {

struct ErrorText {
    int32_t code;
    const char* name;
    const char* sentence;
};

// Searched by code, so the order is free. Code 0 has a row because a call can fail with nothing on
// the stack, and Fail then prints this sentence.
constexpr ErrorText kErrors[] = {
    {VEXLOR_ERR_NONE, "VEXLOR_ERR_NONE", "the call failed without naming a reason"},
    {VEXLOR_ERR_NOT_READY, "VEXLOR_ERR_NOT_READY",
     "the camera is not ready for this (no camera selected, another capture running, or no "
     "image yet)"},
    {VEXLOR_ERR_NO_DEVICE, "VEXLOR_ERR_NO_DEVICE", "the camera is not present or cannot be opened"},
    {VEXLOR_ERR_THREAD, "VEXLOR_ERR_THREAD", "a capture thread could not be started"},
    {VEXLOR_ERR_WINDOW, "VEXLOR_ERR_WINDOW",
     "the window could not be made, or no stored capture size matches"},
    {VEXLOR_ERR_MEMORY, "VEXLOR_ERR_MEMORY", "out of memory, or a buffer is too small"},
    {VEXLOR_ERR_CAMERA, "VEXLOR_ERR_CAMERA", "the camera did not answer a register access"},
    {VEXLOR_ERR_SIZE, "VEXLOR_ERR_SIZE", "the capture window does not fit the sensor"},
    {VEXLOR_ERR_CAPTURE, "VEXLOR_ERR_CAPTURE", "a frame could not be read"},
    {VEXLOR_ERR_PARAMETER, "VEXLOR_ERR_PARAMETER", "a value is out of range or unknown"},
    {VEXLOR_ERR_UNSUPPORTED, "VEXLOR_ERR_UNSUPPORTED", "this camera does not support it"},
    {VEXLOR_ERR_FILE_WRITE, "VEXLOR_ERR_FILE_WRITE",
     "a file could not be written or a name could not be converted"},
    {VEXLOR_ERR_DEVICE_LOST, "VEXLOR_ERR_DEVICE_LOST", "the camera stopped delivering frames"},
    {VEXLOR_ERR_FILE_READ, "VEXLOR_ERR_FILE_READ",
     "a file could not be opened or does not hold what was expected"},
};

// Null means an unknown code; ErrorName and ErrorSentence put a fixed text in its place, so their
// callers get a printable string either way.
const ErrorText* FindError(int32_t code) {
    for (const ErrorText& e : kErrors) {
        if (e.code == code) {
            return &e;
        }
    }
    return nullptr;
}

// The error stack holds at most this many codes.
constexpr int kErrorStackDepth = 20;

} // namespace

const char* ErrorName(int32_t code) {
    const ErrorText* e = FindError(code);
    return e != nullptr ? e->name : "VEXLOR_ERR_UNKNOWN";
}

const char* ErrorSentence(int32_t code) {
    const ErrorText* e = FindError(code);
    return e != nullptr ? e->sentence : "the library reported a code this tool does not know";
}

std::optional<int32_t> ParseInt(const std::string& text) {
    // Needed because strtoll would stop at once at the terminator of an empty string and pass it
    // off as 0.
    if (text.empty()) {
        return std::nullopt;
    }
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 0);
    // The range joins signed and unsigned 32-bit numbers: 0xffffffff passes and comes back as -1,
    // while 0x100000000 is refused. The test of *end rejects trailing characters, as in 12x.
    if (errno != 0 || *end != '\0' || value < INT32_MIN || value > UINT32_MAX) {
        return std::nullopt;
    }
    // 0x80000000 and above are taken as the 32-bit pattern (register values).
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}

std::optional<double> ParseDouble(const std::string& text) {
    if (text.empty()) {
        return std::nullopt;
    }
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // strtod also accepts the words inf and nan, which set no errno; isfinite turns them away.
    if (errno != 0 || *end != '\0' || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// Bytes from 0x80 up are copied unchanged, so the result is valid JSON if the text is UTF-8.
std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        // With a signed char those bytes would be negative, fall below 0x20 and be escaped as
        // control characters.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            // An escape takes six characters and the terminator.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Adds to what the object already holds and keeps what it gathered before an error, so use a fresh
// object for each line and ignore it after false.
bool CArguments::Parse(const std::vector<std::string>& words, const std::vector<Option>& options) {
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        // Lets -5 and -.5 through as values, for example for set. A lone "-" also ends up
        // positional, by its length.
        const bool number = word.size() > 1 && word[0] == '-' &&
                            (std::isdigit(static_cast<unsigned char>(word[1])) || word[1] == '.');
        if (word.size() < 2 || word[0] != '-' || number) {
            positional_.push_back(word);
            continue;
        }
        std::string name;
        std::optional<std::string> inlineValue;
        const Option* match = nullptr;
        if (word.rfind("--", 0) == 0) {
            name = word.substr(2);
            // Splits at the first equals sign, so --from=a=b.msk gives the value a=b.msk. With
            // --from= the value is empty but still counts as given.
            if (const size_t eq = name.find('='); eq != std::string::npos) {
                inlineValue = name.substr(eq + 1);
                name.resize(eq);
            }
            for (const Option& o : options) {
                if (name == o.longName) {
                    match = &o;
                }
            }
        } else if (word.size() == 2) {
            // Short options are exactly two characters long; -ofile matches nothing and is
            // reported as unknown.
            for (const Option& o : options) {
                if (o.shortName == word[1]) {
                    match = &o;
                }
            }
        }
        if (match == nullptr) {
            std::fprintf(stderr, "vexlor: unknown option %s\n", word.c_str());
            return false;
        }
        std::string value;
        if (match->takesValue) {
            if (inlineValue) {
                value = *inlineValue;
            } else if (i + 1 < words.size()) {
                // The next word is taken whatever it looks like, even with a leading dash, and the
                // increment keeps it from being parsed again.
                value = words[++i];
            } else {
                std::fprintf(stderr, "vexlor: %s needs a value\n", word.c_str());
                return false;
            }
        } else if (inlineValue) {
            std::fprintf(stderr, "vexlor: %s takes no value\n", word.c_str());
            return false;
        }
        // Stored under the long name even when the short form was used, so Value("output") also
        // finds -o. A flag is stored with an empty value, which is enough for Has.
        given_.emplace_back(match->longName, value);
    }
    return true;
}

bool CArguments::Has(const char* longName) const {
    return Value(longName).has_value();
}

std::optional<std::string> CArguments::Value(const char* longName) const {
    std::optional<std::string> found;
    for (const auto& [name, value] : given_) {
        if (name == longName) {
            found = value; // the last one given counts
        }
    }
    return found;
}

// Makes no library call; the handle stays 0 until Open.
CSession::CSession(const GlobalOptions& options) : options_(options) {}

CSession::~CSession() {
    // The handle is still 0 when a command stopped at a usage error before opening.
    if (handle_ != 0) {
        Vexlor_Release(handle_);
    }
}

// Meant to be called once per session: a second call would overwrite the handle, and the
// destructor releases just the one it finds.
bool CSession::Open(bool openCamera) {
    handle_ = Vexlor_Initialize(nullptr);
    if (handle_ == 0) {
        // The code is written out because, without a handle, there is no error stack to ask.
        std::fprintf(stderr, "vexlor: VEXLOR_ERR_MEMORY: the library could not make a handle\n");
        return false;
    }
    if (!openCamera) {
        return true;
    }
    // The library opens the only camera by itself; with none or several, or
    // when a device is named, select it here.
    char names[VEXLOR_DEVICE_LIST_ENTRIES * VEXLOR_DEVICE_NAME_SIZE];
    // Only the count is used; the names are fetched because the call fills a buffer.
    const int32_t present = Vexlor_EnumDevice(handle_, names);
    // With one camera and no --device this is skipped. With --device 0 the device is selected even
    // if it is the only one. With no camera, device 0 is tried so that the library supplies the
    // error to report.
    if (options_.device || present != 1) {
        ClearErrors();
        if (Vexlor_SetDeviceNumber(handle_, Device()) == 0) {
            Fail("selecting device " + std::to_string(Device()));
            return false;
        }
    }
    ClearErrors();
    return true;
}

void CSession::ClearErrors() const {
    // Success notes (code 0) may sit between failures: pop the whole depth.
    for (int i = 0; i < kErrorStackDepth; ++i) {
        Vexlor_GetLastError(handle_);
    }
}

// Pops a single code, so any library call between the failure and this one could change what is
// reported. The text in unrecorded is used only when that code is 0. The return value lets a
// command end with "return session.Fail(...)".
int CSession::Fail(const std::string& what, const char* unrecorded) const {
    const int32_t code = Vexlor_GetLastError(handle_);
    if (code == VEXLOR_ERR_NONE && unrecorded != nullptr) {
        std::fprintf(stderr, "vexlor: %s (%s; no error code recorded)\n", unrecorded, what.c_str());
        return kExitFailure;
    }
    std::fprintf(stderr, "vexlor: %s: %s (%s)\n", ErrorName(code), ErrorSentence(code),
                 what.c_str());
    return kExitFailure;
}

// Needs no session, so commands can use it before the camera is opened.
int UsageError(const char* command, const std::string& message) {
    std::fprintf(stderr, "vexlor %s: %s\n(see vexlor %s --help)\n", command, message.c_str(),
                 command);
    return kExitUsage;
}

} // namespace vexlor::tool
