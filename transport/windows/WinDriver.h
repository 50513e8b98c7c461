// The real driver on Windows: the camera's kernel driver, reached through
// SetupAPI enumeration, CreateFile and overlapped DeviceIoControl.
#pragma once

#include <functional>
#include <memory>

#include "transport/DriverSeam.h"

namespace vexlor::transport::win {

std::shared_ptr<CDriver> MakeWinDriver();

// An OS handle shared by a driver handle and the overlapped calls made on
// it, so that a call in flight can still be cancelled after the driver
// handle was closed. Holds a HANDLE; closed with CloseHandle.
using SharedHandle = std::shared_ptr<void>;
SharedHandle ShareHandle(void* handle);

// An overlapped call on a handle: `start` issues it with the OVERLAPPED
// structure it is given (whose event is auto-reset) and returns the call's
// result. Destroying the object while the call is in flight cancels the
// call and waits for it.
std::unique_ptr<COverlappedIo> StartOverlapped(SharedHandle handle,
                                               const std::function<bool(void* overlapped)>& start);

} // namespace vexlor::transport::win
