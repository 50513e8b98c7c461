// Device discovery and the device table shared by every process that uses
// the library.
//
// The table lives in the named shared block "D3E7-MemMap" (the name can be
// overridden with the environment variable VEXLOR_SHM_NAME). Each process
// keeps one copy of it, shared by all its controllers; the copy is loaded from
// the block when a controller attaches, before every enumeration and when a
// controller detaches, and written back after each of them, all under a
// cross-process lock that lives outside the block (its layout is fixed and has
// no room for one). Entries are only ever appended, so a camera keeps its
// number while it is unplugged and when it comes back on the same path.
//
// Everything read from the block is outside input: a header out of range
// makes the block's contents ignored, and entries that are not well formed
// (path without terminator, instance number out of range) cannot be opened,
// probed or named.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Messages.h"
#include "transport/DriverSeam.h"

namespace vexlor::platform {
class CSharedBlock;
}

namespace vexlor::transport {

inline constexpr int kMaxDevices = 32;
inline constexpr size_t kDevicePathSize = 260;
inline constexpr const char* kSharedBlockName = "D3E7-MemMap";
inline constexpr const char* kSharedBlockNameVariable = "VEXLOR_SHM_NAME";
// Room DeviceName needs for the longest name, with its terminator.
inline constexpr size_t kDeviceNameSize = 32;

// One row of the device table.
struct DeviceEntry {
    uint16_t vendorId;
    uint16_t productId;
    int32_t instance; // entries of the same ids before this one; -1 when empty
    char path[kDevicePathSize];
};
static_assert(sizeof(DeviceEntry) == 268, "a table entry is 268 bytes");
static_assert(offsetof(DeviceEntry, productId) == 2);
static_assert(offsetof(DeviceEntry, instance) == 4);
static_assert(offsetof(DeviceEntry, path) == 8);

// The shared block, byte for byte.
struct SharedDeviceBlock {
    int32_t userCount; // live controllers in all processes
    DeviceEntry entries[kMaxDevices];
    int32_t entryCount; // entries 0 .. entryCount-1 are in use
};
static_assert(sizeof(SharedDeviceBlock) == 8584, "the shared block is 8,584 bytes");
static_assert(offsetof(SharedDeviceBlock, entries) == 4);
static_assert(offsetof(SharedDeviceBlock, entryCount) == 8580);

class CFx3Api {
public:
    // Attaches the process to the shared block. A null interface class
    // selects the camera driver's; a null driver selects ActiveDriver().
    explicit CFx3Api(const platform::Guid* interfaceClass = nullptr,
                     std::shared_ptr<CDriver> driver = nullptr);
    CFx3Api(const CFx3Api&) = delete;
    CFx3Api& operator=(const CFx3Api&) = delete;
    // Detaches.
    virtual ~CFx3Api();

    // Adds the present devices that are not in the table yet; returns the
    // entry count afterwards (absent devices keep their entries).
    uint32_t EnumerateDevices();
    // Opens the entry's path (overlapped when asked); null when the index is
    // out of range or the device cannot be opened.
    std::unique_ptr<CDriverHandle> OpenDeviceEntry(int index, bool overlapped);
    // Whether the entry's device can be opened now.
    bool ProbeDeviceEntry(int index);
    // Writes the entry's display name into text (at least kDeviceNameSize
    // bytes); false, writing nothing, when the device cannot be probed or its
    // product id has no name.
    bool DeviceName(int index, char* text);

    // A well-formed used entry of the process copy; false otherwise.
    bool GetEntry(int index, DeviceEntry* out) const;
    // The process copy's entry count.
    uint32_t EntryCount() const;

    const platform::Guid& InterfaceClass() const { return interfaceClass_; }
    // The driver this controller uses (never null in normal use).
    CDriver* Driver() const { return driver_.get(); }
    // Whether this controller has a view of the shared block (else it works
    // with the process copy alone).
    bool HasSharedView() const { return view_ != nullptr; }

protected:
    // Index into the device table of the selected device.
    std::atomic<int> deviceIndex_{0};

private:
    std::shared_ptr<CDriver> driver_;
    platform::Guid interfaceClass_;
    std::unique_ptr<platform::CSharedBlock> view_;
    std::string blockName_;
};

// The display-name pattern of a product id, or null when it has none.
const char* DeviceNamePattern(uint16_t productId);

} // namespace vexlor::transport
