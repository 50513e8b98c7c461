// The vexlor command-line tool: a client of the public C API only. Each
// subcommand is a function taking the session and its own arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vexlor/VexlorSdk.h"

namespace vexlor::tool {

// Exit statuses: a failed library call, and a command line that makes no sense.
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// The name of an error code ("VEXLOR_ERR_PARAMETER") and what it means.
const char* ErrorName(int32_t code);
const char* ErrorSentence(int32_t code);

// A number as written on the command line: decimal, 0x hex or 0 octal, with
// a sign; nothing else may follow.
std::optional<int32_t> ParseInt(const std::string& text);
std::optional<double> ParseDouble(const std::string& text);

// A string as a JSON string literal.
std::string JsonString(const std::string& text);

// The arguments of one subcommand: options ("--name value", "--name=value",
// "-x value", flags) and positional words. A word that starts with '-' and a
// digit is a positional number, not an option.
class CArguments {
public:
    struct Option {
        const char* longName; // without "--"
        char shortName;       // 0 for none
        bool takesValue;
    };
    // Parses `words` against the options; false (with a message on stderr)
    // for an unknown option or a missing value.
    bool Parse(const std::vector<std::string>& words, const std::vector<Option>& options);
    bool Has(const char* longName) const;
    std::optional<std::string> Value(const char* longName) const;
    const std::vector<std::string>& Positional() const { return positional_; }

private:
    std::vector<std::pair<std::string, std::string>> given_;
    std::vector<std::string> positional_;
};

// What comes before the subcommand: the virtual cameras and the device.
struct GlobalOptions {
    std::optional<std::string> sim;
    std::optional<int32_t> device;
};

// One library handle for the length of a command, released at the end (which
// also saves the camera's settings).
class CSession {
public:
    explicit CSession(const GlobalOptions& options);
    ~CSession();
    CSession(const CSession&) = delete;
    CSession& operator=(const CSession&) = delete;

    int32_t Handle() const { return handle_; }
    const GlobalOptions& Options() const { return options_; }

    // Makes the handle and, when `openCamera`, selects the device: the one
    // given with --device, else the camera the library selected itself, else
    // device 0. Reports failures; false then.
    bool Open(bool openCamera);
    // The device number in use (0 when none was given).
    int32_t Device() const { return options_.device.value_or(0); }

    // Drops the codes on the error stack, so that the next failure's code
    // is the newest entry.
    void ClearErrors() const;
    // Reports a failed call: the newest error code's name and sentence and
    // what was being done; returns kExitFailure. `unrecorded` says what went
    // wrong for calls that fail without recording a code.
    int Fail(const std::string& what, const char* unrecorded = nullptr) const;

private:
    GlobalOptions options_;
    int32_t handle_ = 0;
};

// A usage error of a subcommand: the message and a pointer to --help.
int UsageError(const char* command, const std::string& message);

struct Command {
    const char* name;
    const char* summary;
    const char* usage; // the full --help text after "usage: vexlor "
    int (*run)(CSession& session, const std::vector<std::string>& words);
};

// The camera options of the capture commands (--exposure, --gain,
// --color-mode, --window): added to a command's own options, applied after
// the camera was opened (0, else the exit status), and their help lines.
std::vector<CArguments::Option> WithCameraOptions(std::vector<CArguments::Option> options);
int ApplyCameraOptions(CSession& session, const CArguments& args, const char* command);
extern const char* const kCameraHelp;

// The subcommands of each source file.
std::vector<Command> DeviceCommands();
std::vector<Command> ValueCommands();
std::vector<Command> RegisterCommands();
std::vector<Command> CaptureCommands();
std::vector<Command> MaskCommands();

} // namespace vexlor::tool
