// The engine class the library creates: the engine with its own destructor
// (which closes the camera like the base's).
#pragma once

#include "engine/CVexlorD3E7Base.h"

namespace vexlor {

class CVexlorUSB3R7SimpleSdk final : public CVexlorD3E7Base {
public:
    using CVexlorD3E7Base::CVexlorD3E7Base;
    ~CVexlorUSB3R7SimpleSdk() override;
};

} // namespace vexlor
