/*
 * Holds the process-wide choice between the real driver and a virtual one, and lets C++ and C
 * callers steer the virtual cameras by port. The choice is read from the environment on first use
 * unless Configure has made it before; both ways build their cameras through MakeDriver. The
 * selection lock covers the choice alone: callers copy a shared pointer out under it and then work
 * on the camera after releasing it. The C exports add a layer that turns exceptions into failure
 * values.
 */
#include "sim/SimControl.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>

#include "transport/InterfacePath.h"
#include "vexlor/VexlorSim.h"

namespace vexlor::sim {

namespace {

// The interfaces of a device table: more cameras could not be numbered.
constexpr size_t kMaxCameras = 32;

struct Selection {
    std::mutex lock;
    // Needed beside the pointer because a null driver is a valid choice, the real driver, and must
    // not cause the environment to be read again.
    bool initialised = false;
    std::shared_ptr<CSimDriver> driver;
};

// Never destroyed: handles may outlive static destruction.
Selection& State() {
    // The language initialises a local static once even when threads race here, so creating the
    // mutex needs no guard of its own.
    static auto* state = new Selection;
    return *state;
}

// An unset or empty variable gives the default. Only the exact text "0" switches a flag off;
// "false" or "00" switches it on.
bool EnvironmentFlag(const char* name, bool otherwise) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        return otherwise;
    }
    return std::string(value) != "0";
}

// Builds the cameras of a list; false with a reason for a malformed one.
bool MakeDriver(const char* list, std::shared_ptr<CSimDriver>* driver, std::string* error) {
    std::vector<uint16_t> ids;
    if (!transport::ParseHexIdList(list, kMaxCameras, &ids, error)) {
        return false;
    }
    const bool paced = EnvironmentFlag("VEXLOR_SIM_PACING", true);
    const bool motion = EnvironmentFlag("VEXLOR_SIM_MOTION", false);
    std::vector<std::shared_ptr<CSimCamera>> cameras;
    for (uint16_t id : ids) {
        // The record lives in a static table, so the reference each camera keeps to it stays
        // valid.
        const Personality* model = FindPersonality(id);
        if (model == nullptr) {
            char text[64];
            std::snprintf(text, sizeof text, "no virtual camera of product id 0x%04x", id);
            *error = text;
            // One unknown id rejects the whole list, and the caller's driver pointer is left as it
            // was.
            return false;
        }
        // The size is taken before the push, so three ids get ports 0, 1 and 2, the same numbers
        // that index the driver's list.
        cameras.push_back(
            std::make_shared<CSimCamera>(*model, static_cast<int>(cameras.size()), paced, motion));
    }
    *driver = std::make_shared<CSimDriver>(std::move(cameras));
    return true;
}

// The caller must hold s.lock, so that threads racing on first use build one driver between them.
void InitialiseLocked(Selection& s) {
    if (s.initialised) {
        return;
    }
    s.initialised = true;
    s.driver = DriverForEnvironment(std::getenv("VEXLOR_SIM"));
}

// Handles may still share ownership of these cameras, so the objects can live on after being
// retired.
void RetireAll(const std::shared_ptr<CSimDriver>& driver) {
    if (driver == nullptr) {
        return;
    }
    for (int i = 0; i < driver->Count(); ++i) {
        driver->Camera(i)->Retire();
    }
}

// Keeps C++ exceptions (allocation failures) from crossing the C boundary.
template <typename Op>
int Guarded(int failure, Op op) noexcept {
    try {
        return op();
    } catch (...) {
        // Each export picks its own failure value: -1 where 0 is a meaningful answer (Configure,
        // ReadFpgaRegister), otherwise 0.
        return failure;
    }
}

} // namespace

std::shared_ptr<CSimDriver> DriverForEnvironment(const char* list) {
    if (list == nullptr || *list == '\0') {
        return nullptr;
    }
    std::shared_ptr<CSimDriver> driver;
    std::string error;
    if (!MakeDriver(list, &driver, &error)) {
        std::fprintf(stderr, "vexlor: VEXLOR_SIM=\"%s\" is malformed (%s); no virtual cameras\n",
                     list, error.c_str());
        // An empty driver is not null, so a mistyped list does not switch callers over to the real
        // driver.
        return std::make_shared<CSimDriver>(std::vector<std::shared_ptr<CSimCamera>>{});
    }
    return driver;
}

std::shared_ptr<CSimDriver> SelectedDriver() {
    Selection& s = State();
    std::lock_guard<std::mutex> lock(s.lock);
    InitialiseLocked(s);
    return s.driver;
}

// Returns the number of cameras, 0 when the real driver is selected, or -1 for a malformed list,
// which leaves the current selection in place. The new driver is built before the lock is taken,
// so a failure has nothing to undo.
int Configure(const char* cameras) {
    std::shared_ptr<CSimDriver> next;
    if (cameras != nullptr && *cameras != '\0') {
        std::string error;
        if (!MakeDriver(cameras, &next, &error)) {
            std::fprintf(stderr, "vexlor: virtual camera list \"%s\" is malformed (%s)\n", cameras,
                         error.c_str());
            return -1;
        }
    }
    std::shared_ptr<CSimDriver> previous;
    {
        Selection& s = State();
        std::lock_guard<std::mutex> lock(s.lock);
        // Keeps a later first use from replacing this choice with the one from the environment.
        s.initialised = true;
        previous = std::move(s.driver);
        s.driver = next;
    }
    // Runs after the swap, when new lookups can no longer find the old cameras, and outside the
    // selection lock.
    RetireAll(previous);
    return next == nullptr ? 0 : next->Count();
}

std::shared_ptr<CSimCamera> Camera(int port) {
    std::shared_ptr<CSimDriver> driver = SelectedDriver();
    return driver == nullptr ? nullptr : driver->Camera(port);
}

// Runs op on camera `port`; false when there is none.
template <typename Op>
bool OnCamera(int port, Op op) {
    // This copy keeps the camera alive while op runs, even if Configure replaces the driver
    // meanwhile.
    std::shared_ptr<CSimCamera> camera = Camera(port);
    if (camera == nullptr) {
        return false;
    }
    op(*camera);
    return true;
}

// A port without a camera gives an empty log, just like a camera that has logged nothing.
std::vector<LoggedRequest> RequestLog(int port) {
    std::vector<LoggedRequest> log;
    OnCamera(port, [&](CSimCamera& c) { log = c.RequestLog(); });
    return log;
}

void ClearRequestLog(int port) {
    OnCamera(port, [](CSimCamera& c) { c.ClearRequestLog(); });
}

bool SetLinkSpeed(int port, uint32_t code) {
    return OnCamera(port, [&](CSimCamera& c) { c.SetLinkSpeed(code); });
}

bool SetPacing(int port, bool paced) {
    return OnCamera(port, [&](CSimCamera& c) { c.SetPacing(paced); });
}

} // namespace vexlor::sim

using vexlor::sim::Camera;
using vexlor::sim::Guarded;

extern "C" {

VEXLOR_API int VexlorSim_Configure(const char* cameras) {
    return Guarded(-1, [&] { return vexlor::sim::Configure(cameras); });
}

// 0 stands both for the real driver and for a virtual driver without cameras.
VEXLOR_API int VexlorSim_Count(void) {
    return Guarded(0, [] {
        auto driver = vexlor::sim::SelectedDriver();
        return driver == nullptr ? 0 : driver->Count();
    });
}

VEXLOR_API int VexlorSim_Unplug(int port) {
    return Guarded(0, [&] {
        auto camera = Camera(port);
        // The conditional applies to the whole "and" expression, so a missing camera and a refused
        // request both give 0.
        return camera != nullptr && camera->Unplug() ? 1 : 0;
    });
}

VEXLOR_API int VexlorSim_Replug(int port) {
    return Guarded(0, [&] {
        auto camera = Camera(port);
        return camera != nullptr && camera->Replug() ? 1 : 0;
    });
}

VEXLOR_API int VexlorSim_Trigger(int port) {
    return Guarded(0, [&] {
        auto camera = Camera(port);
        return camera != nullptr && camera->Trigger() ? 1 : 0;
    });
}

VEXLOR_API int VexlorSim_ReadFpgaRegister(int port, int reg) {
    return Guarded(-1, [&] {
        auto camera = Camera(port);
        return camera == nullptr ? -1 : camera->ReadFpgaRegister(reg);
    });
}

VEXLOR_API int VexlorSim_GetLastFrame(int port, void* buffer, int size, int* width, int* height,
                                      int* bytesPerPixel) {
    return Guarded(0, [&] {
        auto camera = Camera(port);
        // Without a camera the buffer and the size outputs are left unwritten, so callers must
        // check the result before using them.
        return camera == nullptr ? 0
                                 : camera->LastFrame(buffer, size, width, height, bytesPerPixel);
    });
}

VEXLOR_API int VexlorSim_SetFault(int port, const char* fault) {
    return Guarded(0, [&] {
        auto camera = Camera(port);
        return camera != nullptr && camera->SetFault(fault) ? 1 : 0;
    });
}

} // extern "C"
