// An interface set that is a list of paths taken when it was made, as
// SetupDiGetClassDevs takes a snapshot of the present devices.
#pragma once

#include <string>
#include <vector>

#include "transport/DriverSeam.h"

namespace vexlor::transport {

class CPathList : public CInterfaceSet {
public:
    explicit CPathList(std::vector<std::string> paths = {}) : paths_(std::move(paths)) {}
    bool Member(uint32_t memberIndex, std::string* path) override {
        if (memberIndex >= paths_.size()) {
            return false;
        }
        *path = paths_[memberIndex];
        return true;
    }

private:
    std::vector<std::string> paths_;
};

} // namespace vexlor::transport
