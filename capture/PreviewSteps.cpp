// The preview window's part in the capture paths. This build makes no
// preview window: the starts behave as on a machine without a display (no
// window is opened, nothing is drawn), and every frame still reaches the
// caller's buffer and callback window.
#include "api/CVexlor.h"

namespace vexlor {

bool CVexlor::OpenPreviewWindow() {
    return true;
}

void CVexlor::SizeDisplayImage() {}

void CVexlor::DrawFrame() {}

void CVexlor::ClosePreviewWindow() {}

} // namespace vexlor
