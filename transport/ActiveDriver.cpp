// Until the driver backends are part of the build, controllers see a driver
// without devices: enumeration finds nothing and every open fails.
#include "transport/DriverSeam.h"

namespace vexlor::transport {

namespace {

class CNoDriver final : public CDriver {
public:
    std::unique_ptr<CInterfaceSet> PresentInterfaces(const platform::Guid&) override {
        return nullptr;
    }
    std::unique_ptr<CDriverHandle> Open(const std::string&, bool) override { return nullptr; }
};

} // namespace

std::shared_ptr<CDriver> ActiveDriver() {
    static const auto driver = std::make_shared<CNoDriver>();
    return driver;
}

} // namespace vexlor::transport
