// The camera values `get`, `set` and `info` know by name: the filter values
// of Vexlor_GetFilterValue / Vexlor_SetFilterValue and a few settings with
// exports of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vexlor::tool {

struct Property {
    const char* name;
    int32_t id; // property id of the filter-value calls; 0 for the others
    const char* meaning;
    bool readable;
    bool writable;
    // For properties without an id: the export pair (a setter may be null).
    int32_t (*get)(int32_t handle, int32_t* ok);
    int32_t (*set)(int32_t handle, int32_t value);
};

const std::vector<Property>& Properties();

// By name ("gamma", "exposure", "bayer_gain_red" or "bayer-gain-red") or by
// id ("11"). A number that is no known id gives a property of that id, which
// the library itself refuses or accepts.
std::optional<Property> FindProperty(const std::string& nameOrId);

// Reads one value; false when the library refuses (the code is on the
// handle's error stack).
bool ReadProperty(int32_t handle, const Property& property, int32_t* value);
bool WriteProperty(int32_t handle, const Property& property, int32_t value);

} // namespace vexlor::tool
