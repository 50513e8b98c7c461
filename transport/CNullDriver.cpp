/*
 * Enumeration gets an empty, non-null set whose Member fails from index 0.
 */
#include "transport/CNullDriver.h"

#include "transport/CPathList.h"

namespace vexlor::transport {

std::unique_ptr<CInterfaceSet> CNullDriver::PresentInterfaces(const platform::Guid&) {
    return std::make_unique<CPathList>();
}

} // namespace vexlor::transport
