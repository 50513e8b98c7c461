// reg / fpga / rom: register access to the sensor, the FPGA and the
// camera's configuration ROM.
#include <cstdio>
#include <string>

#include "Tool.h"

namespace vexlor::tool {

namespace {

// Converts the result so that the export fits RegisterSpace::read; the address and the flag pass
// straight through.
int32_t ReadSensor(int32_t h, int32_t address, int32_t* ok) {
    return static_cast<int32_t>(Vexlor_ReadRegisterEx(h, address, ok));
}

// RunSpace hands in a flag of 0, so without setting it first every good read would be taken for a
// failure.
int32_t ReadFpga(int32_t h, int32_t address, int32_t* ok) {
    *ok = 1; // the library clears it on failure only
    return Vexlor_Fpga_ReadRegister(h, address, ok);
}

// Holds what differs between the three commands, so that RunSpace can serve them all. Both
// functions work on one address at a time; write reports failure as 0, read through its flag.
struct RegisterSpace {
    const char* command;
    const char* what;
    // A minimum width: the value is padded with zeros to it, but a longer one is not cut.
    int digits; // of a value in hex
    int32_t (*read)(int32_t handle, int32_t address, int32_t* ok);
    int32_t (*write)(int32_t handle, int32_t address, int32_t value);
};

// The position of a row is its index in RunIndexed, so reordering the rows means changing
// RegisterCommands too.
constexpr RegisterSpace kSpaces[] = {
    {"reg", "sensor register", 4, &ReadSensor, &Vexlor_WriteRegisterEx},
    {"fpga", "FPGA register", 4, &ReadFpga, &Vexlor_Fpga_WriteRegister},
    {"rom", "configuration ROM byte", 2, &Vexlor_ReadSromID, &Vexlor_WriteSromID},
};

// Checks all the words before opening the camera, so a mistyped line touches no register.
int RunSpace(const RegisterSpace& space, CSession& session, const std::vector<std::string>& words) {
    CArguments args;
    if (!args.Parse(words, {})) {
        return UsageError(space.command, "bad arguments");
    }
    const std::vector<std::string>& pos = args.Positional();
    const bool read = !pos.empty() && pos[0] == "read";
    const bool write = !pos.empty() && pos[0] == "write";
    // A read takes two or three words, a write exactly three: "read 0x10" passes, "write 0x10"
    // does not.
    if ((!read && !write) || pos.size() < 2 || pos.size() > 3 || (write && pos.size() != 3)) {
        return UsageError(space.command, "give read ADDRESS [COUNT] or write ADDRESS VALUE");
    }
    const std::optional<int32_t> address = ParseInt(pos[1]);
    // The 1 is the default count of a read; a write has its third word by now.
    const std::optional<int32_t> third = pos.size() == 3 ? ParseInt(pos[2]) : 1;
    // Addresses from 0x80000000 up come out of ParseInt negative and are refused here. A value to
    // write may be negative.
    if (!address || *address < 0 || !third) {
        return UsageError(space.command, "addresses, counts and values are numbers");
    }
    if (read && (*third < 1 || *third > 4096)) {
        return UsageError(space.command, "the count is 1 to 4096");
    }
    if (!session.Open(true)) {
        return kExitFailure;
    }
    const int32_t h = session.Handle();
    if (write) {
        if (space.write(h, *address, *third) == 0) {
            return session.Fail(std::string("writing ") + space.what + " " + pos[1]);
        }
        std::printf("0x%04x <- 0x%0*x\n", static_cast<unsigned>(*address), space.digits,
                    static_cast<unsigned>(*third));
        return 0;
    }
    // Each register is printed as soon as it is read, so the lines before a failure are already
    // out. "read 0x10 3" goes through 0x10, 0x11 and 0x12.
    for (int32_t i = 0; i < *third; ++i) {
        const int32_t a = *address + i;
        // Reset on each round, so that an earlier success cannot hide a failed read.
        int32_t ok = 0;
        const int32_t value = space.read(h, a, &ok);
        if (ok == 0) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(a));
            return session.Fail(std::string("reading ") + space.what + " " + hex);
        }
        // For four digits, address 3 holding 255 prints as 0x0003 = 0x00ff (255).
        std::printf("0x%04x = 0x%0*x (%d)\n", static_cast<unsigned>(a), space.digits,
                    static_cast<unsigned>(value), static_cast<int>(value));
    }
    return 0;
}

// Command::run is a plain function pointer with no room for a register space, so the index is
// fixed at compile time instead.
template <size_t I>
int RunIndexed(CSession& session, const std::vector<std::string>& words) {
    return RunSpace(kSpaces[I], session, words);
}

} // namespace

std::vector<Command> RegisterCommands() {
    return {
        {"reg", "read or write sensor registers",
         "reg read ADDRESS [COUNT] | reg write ADDRESS VALUE\n\nReads COUNT (default 1) sensor "
         "registers from ADDRESS on, or writes one.\nNumbers in decimal or 0x hex.\n",
         &RunIndexed<0>},
        {"fpga", "read or write FPGA registers",
         "fpga read ADDRESS [COUNT] | fpga write ADDRESS VALUE\n\nFPGA registers 0 to 255, "
         "16-bit values. Numbers in decimal or 0x hex.\n",
         &RunIndexed<1>},
        {"rom", "read or write the camera's configuration ROM",
         "rom read ADDRESS [COUNT] | rom write ADDRESS VALUE\n\nBytes of the configuration ROM "
         "(addresses 0 to 0xfff); a write is read back\nand repeated until it holds. Numbers in "
         "decimal or 0x hex.\n",
         &RunIndexed<2>},
    };
}

} // namespace vexlor::tool
