#include "transport/CFx3Api.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/SharedMemory.h"
#include "transport/InterfacePath.h"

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

constexpr const char* kUnexpectedSlotLine = "ここには入ってこないはず\r\n";

// The copy of the table that every controller of this process shares.
struct ProcessTable {
    std::mutex lock;
    SharedDeviceBlock copy{};
    int32_t controllers = 0; // live controllers of this process
};

ProcessTable& TheProcessTable() {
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
bool LoadFromBlock(SharedDeviceBlock& copy, const uint8_t* block) {
    SharedDeviceBlock loaded;
    std::memcpy(&loaded, block, sizeof loaded);
    if (loaded.userCount < 0 || loaded.entryCount < 0 || loaded.entryCount > kMaxDevices) {
        return false;
    }
    copy = loaded;
    return true;
}

void WriteTableToBlock(const SharedDeviceBlock& copy, uint8_t* block) {
    std::memcpy(block + offsetof(SharedDeviceBlock, entries), copy.entries, sizeof copy.entries);
    std::memcpy(block + offsetof(SharedDeviceBlock, entryCount), &copy.entryCount,
                sizeof copy.entryCount);
}

void WriteAllToBlock(const SharedDeviceBlock& copy, uint8_t* block) {
    std::memcpy(block, &copy, sizeof copy);
}

std::string BlockName() {
    const char* name = std::getenv(kSharedBlockNameVariable);
    return name != nullptr && name[0] != '\0' ? std::string(name) : std::string(kSharedBlockName);
}

// Adds one present interface to the table unless it is known already or the
// table is full.
void EnterDevice(SharedDeviceBlock& table, const std::string& path) {
    // The ids stand at characters 12 and 21 of a USB interface path; a path
    // without them gives ids 0.
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    if (!ParsePathIds(path, &vendorId, &productId)) {
        vendorId = 0;
        productId = 0;
    }
    int32_t sameIds = 0;
    // Only used entries count: an empty one has ids 0 too.
    for (int32_t i = 0; i < table.entryCount; ++i) {
        const DeviceEntry& entry = table.entries[i];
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

// The process copy, locked for one table operation; with a view, the block
// is re-read into it under the cross-process lock.
class CTableAccess {
public:
    CTableAccess(platform::CSharedBlock* view, const std::string& blockName)
        : process_(TheProcessTable()), guard_(process_.lock), view_(view) {
        if (view_ != nullptr) {
            crossProcess_ = platform::AcquireCrossProcessLock(blockName);
        }
        if (crossProcess_ != nullptr) {
            LoadFromBlock(process_.copy, view_->Data());
        }
    }
    ProcessTable& Process() { return process_; }
    SharedDeviceBlock& Copy() { return process_.copy; }
    // The block, when it may be written; null without a view or the lock.
    uint8_t* Block() { return crossProcess_ != nullptr ? view_->Data() : nullptr; }

private:
    ProcessTable& process_;
    std::lock_guard<std::mutex> guard_;
    platform::CSharedBlock* view_;
    std::unique_ptr<platform::CCrossProcessLock> crossProcess_;
};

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
    ProcessTable& process = TheProcessTable();
    std::lock_guard<std::mutex> guard(process.lock);
    SharedDeviceBlock& copy = process.copy;
    const auto crossProcess = platform::AcquireCrossProcessLock(blockName_);
    if (crossProcess != nullptr) {
        view_ = platform::OpenSharedBlock(blockName_, sizeof(SharedDeviceBlock));
    }
    const bool loaded = view_ != nullptr && !view_->Fresh() && LoadFromBlock(copy, view_->Data());
    if (view_ != nullptr && !loaded) {
        // A new block (nobody else holds it) or one whose contents cannot be
        // trusted: the users known are this process's other controllers.
        copy.userCount = process.controllers;
    }
    ++process.controllers;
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
    CTableAccess table(view_.get(), blockName_);
    SharedDeviceBlock& copy = table.Copy();
    copy.userCount = std::max(0, copy.userCount - 1);
    --table.Process().controllers;
    if (uint8_t* block = table.Block(); block != nullptr) {
        WriteAllToBlock(copy, block);
    }
    // Under the lock: the last view on Linux removes the block's names.
    view_.reset();
}

uint32_t CFx3Api::EnumerateDevices() {
    // Re-read first: entries another process added since are kept.
    CTableAccess table(view_.get(), blockName_);
    SharedDeviceBlock& copy = table.Copy();
    auto present = driver_ != nullptr ? driver_->PresentInterfaces(interfaceClass_) : nullptr;
    if (present != nullptr) {
        for (uint32_t member = 0; member < kMemberIndices; ++member) {
            std::string path;
            // A path that does not fit an entry with its terminator cannot
            // be stored (nor opened again from the table). This also keeps
            // out every path longer than the 1,000-byte interface detail.
            if (!present->Member(member, &path) || path.empty() || path.size() >= kDevicePathSize ||
                path.find('\0') != std::string::npos) {
                continue;
            }
            if (driver_->Open(path, true) == nullptr) {
                continue;
            }
            EnterDevice(copy, path);
        }
    }
    if (uint8_t* block = table.Block(); block != nullptr) {
        WriteTableToBlock(copy, block);
    }
    return static_cast<uint32_t>(copy.entryCount);
}

bool CFx3Api::GetEntry(int index, DeviceEntry* out) const {
    if (index < 0 || index >= kMaxDevices || out == nullptr) {
        return false;
    }
    ProcessTable& process = TheProcessTable();
    std::lock_guard<std::mutex> guard(process.lock);
    const DeviceEntry& entry = process.copy.entries[index];
    if (index >= process.copy.entryCount || !WellFormed(entry)) {
        return false;
    }
    *out = entry;
    return true;
}

uint32_t CFx3Api::EntryCount() const {
    ProcessTable& process = TheProcessTable();
    std::lock_guard<std::mutex> guard(process.lock);
    return static_cast<uint32_t>(process.copy.entryCount);
}

std::unique_ptr<CDriverHandle> CFx3Api::OpenDeviceEntry(int index, bool overlapped) {
    DeviceEntry entry;
    if (driver_ == nullptr || !GetEntry(index, &entry)) {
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
