// vexlor: list, inspect and drive cameras through the library's C API.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Tool.h"
#include "vexlor/VexlorSim.h"

namespace vexlor::tool {
namespace {

// The order of the families here is the order of the commands in the usage text.
std::vector<Command> AllCommands() {
    std::vector<Command> all;
    for (std::vector<Command> (*family)() : {
             &DeviceCommands,
             &ValueCommands,
             &RegisterCommands,
             &CaptureCommands,
             &MaskCommands,
         }) {
        for (const Command& c : family()) {
            all.push_back(c);
        }
    }
    return all;
}

void PrintUsage(FILE* out, const std::vector<Command>& commands) {
    const int32_t v = Vexlor_GetDllVersion();
    std::fprintf(out,
                 "usage: vexlor [--sim LIST] [--device N] COMMAND [ARGUMENTS]\n"
                 "\n"
                 "Drives Vexlor USB3 cameras through the SDK library (version %d.%d.%d.%d).\n"
                 "\n"
                 "  --sim LIST    use virtual cameras instead of real ones: USB product ids in\n"
                 "                hex, as in VEXLOR_SIM (e.g. 3150 or 0x3150,0x3170)\n"
                 "  -d, --device N  the camera's device number (default: the only camera, "
                 "else 0)\n"
                 "\n"
                 "commands:\n",
                 (v >> 24) & 0xFF, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    for (const Command& c : commands) {
        // Names are padded to nine characters; a longer one would push its summary out of line.
        std::fprintf(out, "  %-9s %s\n", c.name, c.summary);
    }
    std::fprintf(out, "\n'vexlor COMMAND --help' describes one command.\n");
}

bool IsHelp(const std::string& word) {
    return word == "--help" || word == "-h";
}

} // namespace

// Sorts the arguments into global options, the command and the command's own words, then runs the
// command and returns its exit code. For "list --device 2 --json" the device is 2 and the words
// are just "--json".
int Run(int argc, char** argv) {
    const std::vector<Command> commands = AllCommands();
    GlobalOptions global;
    std::vector<std::string> words;
    const Command* command = nullptr;
    // Global options may come before or after the command's name.
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        const bool device = word == "--device" || word == "-d";
        // These options are taken out wherever they stand, so a command cannot have its own option
        // with one of these names. If one is repeated, the last value wins.
        if (word == "--sim" || device) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "vexlor: %s needs a value\n", word.c_str());
                return kExitUsage;
            }
            // Steps past the value, so it is never read as a command or option, even if it looks
            // like one.
            const std::string value = argv[++i];
            if (!device) {
                global.sim = value;
            } else if (const auto n = ParseInt(value); n && *n >= 0) {
                global.device = *n;
            } else {
                std::fprintf(stderr, "vexlor: %s is not a device number\n", value.c_str());
                return kExitUsage;
            }
        } else if (command != nullptr) {
            // Kept unchecked for the command to parse. A help word after the command also lands
            // here and is handled once all arguments are read.
            words.push_back(word);
        } else if (IsHelp(word)) {
            PrintUsage(stdout, commands);
            return 0;
        } else {
            for (const Command& c : commands) {
                if (word == c.name) {
                    // Points into the commands vector, which must therefore stay unchanged until
                    // the command has run.
                    command = &c;
                }
            }
            if (command == nullptr) {
                std::fprintf(stderr, "vexlor: unknown command %s\n\n", word.c_str());
                PrintUsage(stderr, commands);
                return kExitUsage;
            }
        }
    }
    if (command == nullptr) {
        PrintUsage(stderr, commands);
        return kExitUsage;
    }
    // Comes before the simulation and the session are set up, so help for a command works without
    // a camera and with otherwise wrong arguments.
    for (const std::string& w : words) {
        if (IsHelp(w)) {
            std::printf("usage: vexlor [--sim LIST] [--device N] %s", command->usage);
            return 0;
        }
    }
    // The virtual cameras replace the real ones before the handle is made.
    if (global.sim && VexlorSim_Configure(global.sim->c_str()) < 0) {
        std::fprintf(stderr, "vexlor: --sim takes USB product ids in hex (e.g. 3150 or "
                             "0x3150,0x3170)\n");
        return kExitUsage;
    }
    // The session lives until the command returns; commands such as list and info open it
    // themselves after checking their words.
    CSession session(global);
    return command->run(session, words);
}

} // namespace vexlor::tool

int main(int argc, char** argv) {
    return vexlor::tool::Run(argc, argv);
}
