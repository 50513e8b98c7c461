// The 20-deep error stack and its WM_CAMERA_ERROR notifications.
#include <gtest/gtest.h>

#include "api/CVexlor.h"
#include "api/CallFrame.h"
#include "support/TestEnvironment.h"
#include "support/TestWindow.h"
#include "vexlor/VexlorSdk.h"

namespace vexlor {
namespace {

// Exercises the error stack on bare CVexlor objects and through an exported handle. Recording an
// error pushes its code and posts it when a window was given, while notifying posts it without
// pushing. Popping returns the newest code first and 0 once the stack is empty.
TEST(ErrorStack, FreshObjectReadsZero) {
    CVexlor object;
    EXPECT_EQ(object.PopError(), 0);
}

TEST(ErrorStack, TwentyOneErrorsGiveTheNewestTwentyThenZero) {
    CVexlor object;
    for (int32_t code = 1; code <= 21; ++code) {
        object.RecordError(code);
    }
    // The 21st push displaced code 1, the oldest, so the pops run from 21 down to 2 and the next
    // one gives 0.
    for (int32_t code = 21; code >= 2; --code) {
        EXPECT_EQ(object.PopError(), code);
    }
    EXPECT_EQ(object.PopError(), 0);
    EXPECT_EQ(object.PopError(), 0);
}

TEST(ErrorStack, RecordPostsToTheNotificationWindowNotifyDoesNotRecord) {
    test::ScopedDeviceTableName table;
    test::TestWindow window;
    ASSERT_NE(window.Handle(), nullptr);
    CVexlor object;
    ASSERT_TRUE(object.Setup(window.Handle()));
    test::PostedMessage m;
    // No message may be left over from Setup, or the read below would take it for the one from
    // RecordError.
    EXPECT_FALSE(window.Next(m, 50)) << "a set-up that succeeds reports nothing";

    object.RecordError(VEXLOR_ERR_MEMORY);
    ASSERT_TRUE(window.Next(m, 2000));
    EXPECT_EQ(m.message, WM_CAMERA_ERROR);
    EXPECT_EQ(m.message, 0x8003u);
    EXPECT_EQ(m.wParam, 0u);
    EXPECT_EQ(m.lParam, VEXLOR_ERR_MEMORY);
    object.NotifyError(VEXLOR_ERR_WINDOW);
    ASSERT_TRUE(window.Next(m, 2000));
    EXPECT_EQ(m.lParam, VEXLOR_ERR_WINDOW);
    EXPECT_EQ(object.PopError(), VEXLOR_ERR_MEMORY);
    EXPECT_EQ(object.PopError(), 0) << "a notification alone is not recorded";
}

TEST(ErrorStack, NullNotificationWindowPostsNothing) {
    test::ScopedDeviceTableName table;
    test::TestWindow window;
    const int32_t h = Vexlor_Initialize(nullptr);
    ASSERT_NE(h, 0);
    EXPECT_EQ(Vexlor_GetLastError(h), 0) << "the set-up succeeds";
    // The lambda runs on the object behind the handle, so the export below pops what it recorded.
    CallFrame(h, 0, [](CVexlor& object) {
        object.RecordError(VEXLOR_ERR_MEMORY);
        return 1;
    });
    EXPECT_EQ(Vexlor_GetLastError(h), VEXLOR_ERR_MEMORY);
    test::PostedMessage m;
    EXPECT_FALSE(window.Next(m, 50));
    EXPECT_EQ(Vexlor_Release(h), 1);
}

} // namespace
} // namespace vexlor
