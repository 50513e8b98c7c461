// The virtual driver: the driver seam served by virtual cameras.
#pragma once

#include <memory>
#include <vector>

#include "sim/CSimCamera.h"
#include "transport/DriverSeam.h"

namespace vexlor::sim {

class CSimDriver : public transport::CDriver {
public:
    explicit CSimDriver(std::vector<std::shared_ptr<CSimCamera>> cameras);

    std::unique_ptr<transport::CInterfaceSet>
    PresentInterfaces(const platform::Guid& interfaceClass) override;
    std::unique_ptr<transport::CDriverHandle> Open(const std::string& path,
                                                   bool overlapped) override;

    // Camera k of the list; null when there is none.
    std::shared_ptr<CSimCamera> Camera(int port) const;
    int Count() const { return static_cast<int>(cameras_.size()); }

private:
    const std::vector<std::shared_ptr<CSimCamera>> cameras_;
};

} // namespace vexlor::sim
