// The 20-deep error stack and its WM_CAMERA_ERROR notifications.
#include <gtest/gtest.h>

#include "api/CVexlor.h"
#include "support/TestWindow.h"
#include "vexlor/VexlorSdk.h"

namespace vexlor {
namespace {

TEST(ErrorStack, FreshObjectReadsZero) {
    CVexlor object;
    EXPECT_EQ(object.PopError(), 0);
}

TEST(ErrorStack, TwentyOneErrorsGiveTheNewestTwentyThenZero) {
    CVexlor object;
    for (int32_t code = 1; code <= 21; ++code) {
        object.RecordError(code);
    }
    for (int32_t code = 21; code >= 2; --code) {
        EXPECT_EQ(object.PopError(), code);
    }
    EXPECT_EQ(object.PopError(), 0);
    EXPECT_EQ(object.PopError(), 0);
}

TEST(ErrorStack, RecordPostsToTheNotificationWindowNotifyDoesNotRecord) {
    test::TestWindow window;
    ASSERT_NE(window.Handle(), nullptr);
    const int32_t h = Vexlor_Initialize(window.Handle());
    ASSERT_NE(h, 0);
    // Without a camera engine in this build the set-up records error 5.
    test::PostedMessage m;
    ASSERT_TRUE(window.Next(m, 2000));
    EXPECT_EQ(m.message, WM_CAMERA_ERROR);
    EXPECT_EQ(m.message, 0x8003u);
    EXPECT_EQ(m.wParam, 0u);
    EXPECT_EQ(m.lParam, VEXLOR_ERR_MEMORY);
    EXPECT_EQ(Vexlor_GetLastError(h), VEXLOR_ERR_MEMORY);
    EXPECT_EQ(Vexlor_GetLastError(h), 0);
    EXPECT_EQ(Vexlor_Release(h), 1);
}

TEST(ErrorStack, NullNotificationWindowPostsNothing) {
    test::TestWindow window;
    const int32_t h = Vexlor_Initialize(nullptr);
    ASSERT_NE(h, 0);
    EXPECT_EQ(Vexlor_GetLastError(h), VEXLOR_ERR_MEMORY);
    test::PostedMessage m;
    EXPECT_FALSE(window.Next(m, 50));
    EXPECT_EQ(Vexlor_Release(h), 1);
}

} // namespace
} // namespace vexlor
