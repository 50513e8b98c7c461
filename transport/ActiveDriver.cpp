/*
 * Asks sim::SelectedDriver on each call and falls back to PlatformDriver when it returns null.
 */
#include "sim/SimControl.h"
#include "transport/DriverSeam.h"

namespace vexlor::transport {

std::shared_ptr<CDriver> ActiveDriver() {
    if (std::shared_ptr<CDriver> virtualDriver = sim::SelectedDriver()) {
        return virtualDriver;
    }
    return PlatformDriver();
}

} // namespace vexlor::transport
