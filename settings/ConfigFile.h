// Configuration files: consecutive 8-byte records of two little-endian int32
// values; a trailing part shorter than a record is ignored.
#pragma once

#include <vector>

#include "settings/SettingsRecords.h"

namespace vexlor::settings {

// Reads the whole file into pairs. False (pairs untouched) when it cannot be
// opened or read.
bool ReadConfigFile(const char* path, std::vector<ConfigPair>& pairs);

} // namespace vexlor::settings
