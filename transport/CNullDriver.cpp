#include "transport/CNullDriver.h"

namespace vexlor::transport {

namespace {

class CEmptySet : public CInterfaceSet {
public:
    bool Member(uint32_t, std::string*) override { return false; }
};

} // namespace

std::unique_ptr<CInterfaceSet> CNullDriver::PresentInterfaces(const platform::Guid&) {
    return std::make_unique<CEmptySet>();
}

} // namespace vexlor::transport
