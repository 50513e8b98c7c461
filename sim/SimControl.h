// Selection of the virtual driver and the control of its cameras from C++
// (the C exports of vexlor/VexlorSim.h go through here too).
#pragma once

#include <memory>
#include <vector>

#include "sim/CSimCamera.h"
#include "sim/CSimDriver.h"

namespace vexlor::sim {

// The virtual driver in use; null while the real driver is selected. The
// first call reads VEXLOR_SIM.
std::shared_ptr<CSimDriver> SelectedDriver();

// The driver a VEXLOR_SIM value selects: null (the real driver) for null or
// empty, else the virtual driver with its cameras; a malformed value gets a
// message on standard error and a virtual driver without cameras.
std::shared_ptr<CSimDriver> DriverForEnvironment(const char* list);

// VexlorSim_Configure.
int Configure(const char* cameras);

// Camera `port` of the selected virtual driver; null when there is none.
std::shared_ptr<CSimCamera> Camera(int port);

// The requests camera `port` has finished (the newest 16384), oldest first.
std::vector<LoggedRequest> RequestLog(int port);
void ClearRequestLog(int port);

// The link speed the camera reports (transport::kDeviceSpeedSuper or
// kDeviceSpeedHigh); a high-speed link also slows the paced stream.
bool SetLinkSpeed(int port, uint32_t code);

// Pacing of a camera's free run (VEXLOR_SIM_PACING sets the initial value).
bool SetPacing(int port, bool paced);

} // namespace vexlor::sim
