// A second process for the device-table tests. It attaches to the table named
// by VEXLOR_SHM_NAME through a controller on a recording driver and
//   list                      prints the table after one enumeration
//   add <pid> <count> <tag>   plugs <count> devices of product id <pid>
//                             (hex), one per enumeration, then prints the table
//   die-holding-lock          takes the table's lock and ends without
//                             releasing it
// Table lines: "<index> <vendor> <product> <instance> <path>".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/SharedMemory.h"
#include "support/FakeDriver.h"
#include "transport/CFx3Api.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

using namespace vexlor;

namespace {

constexpr uint16_t kTestVendor = 0x1234;

void PrintTable(transport::CFx3Api& api) {
    const uint32_t count = api.EntryCount();
    for (uint32_t i = 0; i < count; ++i) {
        transport::DeviceEntry entry;
        if (api.GetEntry(static_cast<int>(i), &entry)) {
            std::printf("%u %04x %04x %d %s\n", i, entry.vendorId, entry.productId, entry.instance,
                        entry.path);
        }
    }
    std::fflush(stdout);
}

[[noreturn]] void EndAbruptly() {
#ifdef _WIN32
    ExitProcess(0);
#else
    _exit(0);
#endif
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return 2;
    }
    const std::string mode = argv[1];
    if (mode == "die-holding-lock") {
        const char* name = std::getenv(transport::kSharedBlockNameVariable);
        auto lock = platform::AcquireCrossProcessLock(name != nullptr ? name : "");
        if (lock == nullptr) {
            return 3;
        }
        std::printf("locked\n");
        std::fflush(stdout);
        EndAbruptly();
    }
    auto driver = std::make_shared<test::FakeDriver>();
    transport::CFx3Api api(nullptr, driver);
    if (mode == "list") {
        api.EnumerateDevices();
        PrintTable(api);
        return 0;
    }
    if (mode == "add" && argc == 5) {
        const auto productId = static_cast<uint16_t>(std::strtoul(argv[2], nullptr, 16));
        const int count = std::atoi(argv[3]);
        for (int i = 0; i < count; ++i) {
            driver->Plug(test::UsbPath(kTestVendor, productId, argv[4] + std::to_string(i)));
            api.EnumerateDevices();
        }
        PrintTable(api);
        return 0;
    }
    return 2;
}
