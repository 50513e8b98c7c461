// The wide-character forms of the exports that take a path: they convert the
// path and call the narrow form.
#pragma once

#include <optional>
#include <string>

#include "api/CVexlor.h"
#include "api/WideText.h"
#include "vexlor/VexlorSdk.h"

namespace vexlor {

// Converts the wide path and returns narrow(object, path); when the path
// cannot be converted or does not fit, records VEXLOR_ERR_FILE_WRITE and
// returns 0.
template <typename Narrow>
int32_t WithNarrowPath(CVexlor& object, const wchar_t* widePath, Narrow narrow) {
    const std::optional<std::string> path = NarrowFromWide(widePath);
    if (!path) {
        object.RecordError(VEXLOR_ERR_FILE_WRITE);
        return 0;
    }
    return narrow(object, path->c_str());
}

} // namespace vexlor
