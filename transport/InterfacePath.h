// Interface paths in the form the driver's device-interface enumeration
// gives them: \\?\usb#vid_XXXX&pid_XXXX#<instance>#{guid}. The vendor id
// starts at character 12 and the product id at character 21, which is where
// device discovery reads them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Messages.h"

namespace vexlor::transport {

inline constexpr size_t kPathVendorIdOffset = 12;
inline constexpr size_t kPathProductIdOffset = 21;

// The GUID in registry form, lower-case with braces:
// {328184c5-93e6-49b7-94b8-2ada13aabb39}.
std::string GuidText(const platform::Guid& guid);

// \\?\usb#vid_vvvv&pid_pppp#<instance>#{guid}, hex digits lower-case. The
// instance must not contain '#'.
std::string FormatInterfacePath(uint16_t vendorId, uint16_t productId, std::string_view instance,
                                const platform::Guid& guid);

// Reads the vendor and product id (four hex digits each) at their offsets.
// False when the path is too short or the digits are not hex.
bool ParsePathIds(std::string_view path, uint16_t* vendorId, uint16_t* productId);

// Windows compares interface paths without regard to case.
bool SamePath(std::string_view a, std::string_view b);

// A comma-separated list of 16-bit hex numbers, each with or without 0x,
// spaces around an item allowed ("3150" or "0x3150, 0x3170"). An empty or
// all-blank text is an empty list. False (with a reason in *error) for an
// empty item, a non-hex digit, more than four digits, or more than maxItems
// items.
bool ParseHexIdList(std::string_view text, size_t maxItems, std::vector<uint16_t>* ids,
                    std::string* error);

} // namespace vexlor::transport
