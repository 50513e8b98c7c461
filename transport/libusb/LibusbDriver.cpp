#include "transport/CNullDriver.h"

namespace vexlor::transport {

std::shared_ptr<CDriver> PlatformDriver() {
    static auto* driver = new std::shared_ptr<CDriver>(std::make_shared<CNullDriver>());
    return *driver;
}

} // namespace vexlor::transport
