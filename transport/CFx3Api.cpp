#include "transport/CFx3Api.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/SharedMemory.h"

namespace vexlor::transport {

namespace {

struct NamePattern {
    uint16_t productId;
    const char* pattern;
};

constexpr std::array<NamePattern, 14> kNamePatterns{{
    {0x3020, "Vexlor-P3020-USB3-R7_%02d"},
    {0x3030, "Vexlor-P3030-USB3-R7_%02d"},
    {0x3040, "Vexlor-P3040-USB3-R7_%02d"},
    {0x3042, "Vexlor-P3042-USB3-R7_%02d"},
    {0x3050, "Vexlor-P3050-USB3-R7_%02d"},
    {0x3090, "Vexlor-P3090-USB3-R7_%02d"},
    {0x30B0, "Vexlor-P30B0-USB3-R7_%02d"},
    {0x30C0, "Vexlor-P30C0-USB3-R7_%02d"},
    {0x30F0, "Vexlor-P30F0-USB3-R7_%02d"},
    {0x3100, "Vexlor-P3100-USB3-R7_%02d"},
    {0x3110, "Vexlor-P3110-USB3-R7_%02d"},
    {0x3120, "Vexlor-P3120-USB3-R7_%02d"},
    {0x3130, "Dunmar-P3130_%02d"},
    {0x3140, "Vexlor-P3140-USB3-R7_%02d"},
}};

// Enumeration looks at this many interfaces of the class.
constexpr uint32_t kMemberIndices = kMaxDevices;
// The interface-detail buffer: a 4-byte size field, then the path and its
// terminator.
constexpr size_t kDetailBufferSize = 1000;
constexpr size_t kDetailHeaderSize = 4;
// Where the four hex digits of the ids stand in a USB interface path
// ("\\?\usb#vid_XXXX&pid_XXXX#...").
constexpr size_t kVendorIdColumn = 12;
constexpr size_t kProductIdColumn = 21;

constexpr const char* kUnexpectedSlotLine = "ここには入ってこないはず\r\n";

// The copy of the table that every controller of this process shares.
struct ProcessTable {
    std::mutex lock;
    SharedDeviceBlock copy{};
};

ProcessTable& Process() {
    static ProcessTable table;
    return table;
}

constexpr DeviceEntry kEmptyEntry{0, 0, -1, {}};

bool IsEmpty(const DeviceEntry& entry) {
    return std::memcmp(&entry, &kEmptyEntry, sizeof entry) == 0;
}

void ClearTable(SharedDeviceBlock& table) {
    std::fill(std::begin(table.entries), std::end(table.entries), kEmptyEntry);
    table.entryCount = 0;
}

bool WellFormed(const DeviceEntry& entry) {
    return entry.path[0] != '\0' && std::memchr(entry.path, '\0', sizeof entry.path) != nullptr &&
           entry.instance >= 0 && entry.instance < kMaxDevices;
}

// Loads the block into the copy unless its header is out of range (garbage
// left by a crashed process or another program): then the copy is kept and
// its next write repairs the block.
void LoadFromBlock(SharedDeviceBlock& copy, const uint8_t* block) {
    SharedDeviceBlock loaded;
    std::memcpy(&loaded, block, sizeof loaded);
    if (loaded.userCount < 0 || loaded.entryCount < 0 || loaded.entryCount > kMaxDevices) {
        return;
    }
    copy = loaded;
}

void WriteTableToBlock(const SharedDeviceBlock& copy, uint8_t* block) {
    std::memcpy(block + offsetof(SharedDeviceBlock, entries), copy.entries, sizeof copy.entries);
    std::memcpy(block + offsetof(SharedDeviceBlock, entryCount), &copy.entryCount,
                sizeof copy.entryCount);
}

void WriteAllToBlock(const SharedDeviceBlock& copy, uint8_t* block) {
    std::memcpy(block, &copy, sizeof copy);
}

// Up to four hex digits at the column; 0 when there are none.
uint16_t ParseId(const std::string& path, size_t column) {
    uint32_t value = 0;
    for (size_t i = column; i < path.size() && i < column + 4; ++i) {
        const char c = path[i];
        uint32_t digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<uint32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<uint32_t>(c - 'A' + 10);
        } else {
            break;
        }
        value = value * 16 + digit;
    }
    return static_cast<uint16_t>(value);
}

std::string BlockName() {
    const char* name = std::getenv(kSharedBlockNameVariable);
    return name != nullptr && name[0] != '\0' ? std::string(name) : std::string(kSharedBlockName);
}

// Adds one present interface to the table unless it is known already or the
// table is full.
void EnterDevice(SharedDeviceBlock& table, const std::string& path) {
    const uint16_t vendorId = ParseId(path, kVendorIdColumn);
    const uint16_t productId = ParseId(path, kProductIdColumn);
    int32_t sameIds = 0;
    for (const DeviceEntry& entry : table.entries) {
        if (entry.vendorId != vendorId || entry.productId != productId) {
            continue;
        }
        ++sameIds;
        if (std::strncmp(entry.path, path.c_str(), sizeof entry.path) == 0) {
            return;
        }
    }
    if (table.entryCount >= kMaxDevices) {
        return;
    }
    DeviceEntry& slot = table.entries[table.entryCount];
    if (!IsEmpty(slot)) {
        platform::DebuggerOutput(kUnexpectedSlotLine);
    }
    slot = kEmptyEntry;
    slot.vendorId = vendorId;
    slot.productId = productId;
    slot.instance = sameIds;
    std::memcpy(slot.path, path.c_str(), path.size());
    ++table.entryCount;
}

} // namespace

const char* DeviceNamePattern(uint16_t productId) {
    for (const NamePattern& p : kNamePatterns) {
        if (p.productId == productId) {
            return p.pattern;
        }
    }
    return nullptr;
}

CFx3Api::CFx3Api(const platform::Guid* interfaceClass, std::shared_ptr<CDriver> driver)
    : driver_(driver != nullptr ? std::move(driver) : ActiveDriver()),
      interfaceClass_(interfaceClass != nullptr ? *interfaceClass
                                                : platform::kCameraInterfaceClass),
      blockName_(BlockName()) {
    ProcessTable& process = Process();
    std::lock_guard<std::mutex> guard(process.lock);
    SharedDeviceBlock& copy = process.copy;
    const auto crossProcess = platform::AcquireCrossProcessLock(blockName_);
    if (crossProcess != nullptr) {
        view_ = platform::OpenSharedBlock(blockName_, sizeof(SharedDeviceBlock));
    }
    if (view_ != nullptr && !view_->Fresh()) {
        LoadFromBlock(copy, view_->Data());
    }
    if (copy.userCount <= 0) {
        copy.userCount = 0;
        ClearTable(copy);
    }
    if (copy.userCount < INT32_MAX) {
        ++copy.userCount;
    }
    if (view_ != nullptr) {
        WriteAllToBlock(copy, view_->Data());
    }
}

CFx3Api::~CFx3Api() {
    ProcessTable& process = Process();
    std::lock_guard<std::mutex> guard(process.lock);
    SharedDeviceBlock& copy = process.copy;
    const auto crossProcess =
        view_ != nullptr ? platform::AcquireCrossProcessLock(blockName_) : nullptr;
    if (crossProcess != nullptr) {
        LoadFromBlock(copy, view_->Data());
    }
    copy.userCount = std::max(0, copy.userCount - 1);
    if (crossProcess != nullptr) {
        WriteAllToBlock(copy, view_->Data());
    }
    view_.reset();
}

uint32_t CFx3Api::EnumerateDevices() {
    ProcessTable& process = Process();
    std::lock_guard<std::mutex> guard(process.lock);
    SharedDeviceBlock& copy = process.copy;
    // Entries another process added since this one last looked are kept.
    const auto crossProcess =
        view_ != nullptr ? platform::AcquireCrossProcessLock(blockName_) : nullptr;
    if (crossProcess != nullptr) {
        LoadFromBlock(copy, view_->Data());
    }
    if (auto present = driver_->PresentInterfaces(interfaceClass_); present != nullptr) {
        for (uint32_t member = 0; member < kMemberIndices; ++member) {
            std::string path;
            if (!present->Member(member, &path) ||
                kDetailHeaderSize + path.size() + 1 > kDetailBufferSize) {
                continue;
            }
            // A path that does not fit an entry with its terminator cannot
            // be stored (nor opened again from the table).
            if (path.empty() || path.size() >= kDevicePathSize ||
                path.find('\0') != std::string::npos) {
                continue;
            }
            if (driver_->Open(path, true) == nullptr) {
                continue;
            }
            EnterDevice(copy, path);
        }
    }
    if (crossProcess != nullptr) {
        WriteTableToBlock(copy, view_->Data());
    }
    return static_cast<uint32_t>(copy.entryCount);
}

bool CFx3Api::GetEntry(int index, DeviceEntry* out) const {
    if (index < 0 || index >= kMaxDevices || out == nullptr) {
        return false;
    }
    ProcessTable& process = Process();
    std::lock_guard<std::mutex> guard(process.lock);
    const DeviceEntry& entry = process.copy.entries[index];
    if (index >= process.copy.entryCount || !WellFormed(entry)) {
        return false;
    }
    *out = entry;
    return true;
}

uint32_t CFx3Api::EntryCount() const {
    ProcessTable& process = Process();
    std::lock_guard<std::mutex> guard(process.lock);
    return static_cast<uint32_t>(process.copy.entryCount);
}

std::unique_ptr<CDriverHandle> CFx3Api::OpenDeviceEntry(int index, bool overlapped) {
    DeviceEntry entry;
    if (!GetEntry(index, &entry)) {
        return nullptr;
    }
    return driver_->Open(entry.path, overlapped);
}

bool CFx3Api::ProbeDeviceEntry(int index) {
    return OpenDeviceEntry(index, false) != nullptr;
}

bool CFx3Api::DeviceName(int index, char* text) {
    DeviceEntry entry;
    if (text == nullptr || !ProbeDeviceEntry(index) || !GetEntry(index, &entry)) {
        return false;
    }
    const char* pattern = DeviceNamePattern(entry.productId);
    if (pattern == nullptr) {
        return false;
    }
    std::snprintf(text, kDeviceNameSize, pattern, entry.instance);
    return true;
}

} // namespace vexlor::transport
