/*
 * Closes the camera before the base engine part is destroyed.
 */
#include "engine/CVexlorUSB3R7SimpleSdk.h"

namespace vexlor {

CVexlorUSB3R7SimpleSdk::~CVexlorUSB3R7SimpleSdk() {
    Close();
}

} // namespace vexlor
