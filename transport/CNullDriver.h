// A driver without devices: what the real backend falls back to when the
// system's USB access cannot be had.
#pragma once

#include "transport/DriverSeam.h"

namespace vexlor::transport {

class CNullDriver : public CDriver {
public:
    std::unique_ptr<CInterfaceSet> PresentInterfaces(const platform::Guid&) override;
    std::unique_ptr<CDriverHandle> Open(const std::string&, bool) override { return nullptr; }
};

} // namespace vexlor::transport
