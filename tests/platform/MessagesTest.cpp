// Posting window messages: to message ports on Linux, with PostMessage on
// Windows. Both builds run the portable cases.
#include <gtest/gtest.h>

#include <thread>

#include "platform/Messages.h"
#include "support/TestWindow.h"

#ifndef _WIN32
#include <poll.h>

#include "vexlor/VexlorPort.h"
#endif

namespace vexlor {
namespace {

// All 100 messages are posted before the first is read, so the queue has to hold them. The
// negative lParam shows that the sign survives the trip, and the last Next that no extra message
// was delivered.
TEST(Messages, ArriveInOrderWithTheirParameters) {
    test::TestWindow window;
    for (intptr_t i = 0; i < 100; ++i) {
        ASSERT_TRUE(platform::PostWindowMessage(window.Handle(), WM_CAMERA_FRAME,
                                                static_cast<uintptr_t>(i), -i));
    }
    for (intptr_t i = 0; i < 100; ++i) {
        test::PostedMessage m;
        ASSERT_TRUE(window.Next(m, 1000));
        EXPECT_EQ(m.message, WM_CAMERA_FRAME);
        EXPECT_EQ(m.wParam, static_cast<uintptr_t>(i));
        EXPECT_EQ(m.lParam, -i);
    }
    test::PostedMessage m;
    EXPECT_FALSE(window.Next(m, 20));
}

TEST(Messages, PostedFromAnotherThreadArrive) {
    test::TestWindow window;
    std::thread poster([&] {
        for (int i = 0; i < 10; ++i) {
            platform::PostWindowMessage(window.Handle(), WM_CAMERA_ERROR, 0, i);
        }
    });
    // Joining before reading means that the messages must stay queued after the thread that posted
    // them has ended.
    poster.join();
    for (int i = 0; i < 10; ++i) {
        test::PostedMessage m;
        ASSERT_TRUE(window.Next(m, 1000));
        EXPECT_EQ(m.lParam, i);
    }
}

TEST(Messages, NullWindowReceivesNothing) {
    EXPECT_FALSE(platform::PostWindowMessage(nullptr, WM_CAMERA_ERROR, 0, 1));
}

#ifndef _WIN32

// In this build the window handle is the port itself, so a cast is enough to reach the port
// functions.
VexlorPort* AsPort(const test::TestWindow& w) {
    return reinterpret_cast<VexlorPort*>(w.Handle());
}

// One handle points to a destroyed port and the other to a plain int. Neither may be read as a
// port, so whether a handle is live has to be known without following the pointer.
TEST(MessagePort, HandleThatIsNotALivePortReceivesNothing) {
    VexlorPort* port = VexlorPort_Create();
    VexlorPort_Destroy(port);
    EXPECT_FALSE(platform::PostWindowMessage(reinterpret_cast<VexlorHwnd>(port), 1, 0, 0));
    int notAPort = 0;
    EXPECT_FALSE(platform::PostWindowMessage(reinterpret_cast<VexlorHwnd>(&notAPort), 1, 0, 0));
    VexlorPort_Destroy(reinterpret_cast<VexlorPort*>(&notAPort)); // ignored, not freed
}

TEST(MessagePort, DescriptorIsReadableExactlyWhileMessagesWait) {
    test::TestWindow window;
    pollfd p{VexlorPort_Fd(AsPort(window)), POLLIN, 0};
    ASSERT_GE(p.fd, 0);
    // A timeout of 0 makes poll report the present state without waiting.
    EXPECT_EQ(poll(&p, 1, 0), 0);
    platform::PostWindowMessage(window.Handle(), 7, 0, 0);
    platform::PostWindowMessage(window.Handle(), 8, 0, 0);
    EXPECT_EQ(poll(&p, 1, 0), 1);
    VexlorMessage m{};
    EXPECT_EQ(VexlorPort_Peek(AsPort(window), &m), 1);
    EXPECT_EQ(m.message, 7u);
    // Each Peek removes one message. The descriptor stays readable after the first because message
    // 8 still waits, and goes quiet only once the port is empty.
    EXPECT_EQ(poll(&p, 1, 0), 1);
    EXPECT_EQ(VexlorPort_Peek(AsPort(window), &m), 1);
    EXPECT_EQ(m.message, 8u);
    EXPECT_EQ(poll(&p, 1, 0), 0);
    EXPECT_EQ(VexlorPort_Peek(AsPort(window), &m), 0);
}

TEST(MessagePort, FullPortDropsAndCountsInsteadOfBlocking) {
    test::TestWindow window;
    for (int i = 0; i < VEXLOR_PORT_CAPACITY; ++i) {
        ASSERT_TRUE(platform::PostWindowMessage(window.Handle(), 1, static_cast<uintptr_t>(i), 0));
    }
    for (int i = 0; i < 3; ++i) {
        // Nothing reads the port meanwhile, so these posts meet a full queue; each must return
        // false at once and add one to the dropped count.
        EXPECT_FALSE(platform::PostWindowMessage(window.Handle(), 2, 0, 0));
    }
    EXPECT_EQ(VexlorPort_Dropped(AsPort(window)), 3u);
    VexlorMessage m{};
    ASSERT_EQ(VexlorPort_Peek(AsPort(window), &m), 1);
    EXPECT_EQ(m.wParam, 0u); // the oldest messages were kept
}

TEST(MessagePort, WaitTimesOutAndWakesForAPost) {
    test::TestWindow window;
    VexlorMessage m{};
    EXPECT_EQ(VexlorPort_Wait(AsPort(window), &m, 10), 0);
    std::thread poster([&] { platform::PostWindowMessage(window.Handle(), 9, 1, 2); });
    // A timeout of -1 waits without limit. The post may come before or after the wait begins, and
    // both orders must return the message.
    EXPECT_EQ(VexlorPort_Wait(AsPort(window), &m, -1), 1);
    EXPECT_EQ(m.message, 9u);
    poster.join();
    EXPECT_EQ(VexlorPort_Wait(nullptr, &m, 0), 0);
    EXPECT_EQ(VexlorPort_Fd(nullptr), -1);
}

TEST(MessagePort, DeviceChangesReachPortsRegisteredForTheirClass) {
    test::TestWindow listener;
    test::TestWindow other;
    ASSERT_TRUE(platform::RegisterDeviceInterfaceNotification(listener.Handle(),
                                                              platform::kCameraInterfaceClass));
    platform::Guid elsewhere = platform::kCameraInterfaceClass;
    // Changes a single bit of the class, so only a comparison that includes data1 tells the two
    // registrations apart.
    elsewhere.data1 ^= 1;
    ASSERT_TRUE(platform::RegisterDeviceInterfaceNotification(other.Handle(), elsewhere));
    platform::BroadcastDeviceChange(platform::kDbtDeviceArrival, platform::kCameraInterfaceClass);
    test::PostedMessage m;
    ASSERT_TRUE(listener.Next(m, 100));
    EXPECT_EQ(m.message, platform::kWmDeviceChange);
    EXPECT_EQ(m.wParam, platform::kDbtDeviceArrival);
    // This port is registered too, but for the other class, so the broadcast must pass it by.
    EXPECT_FALSE(other.Next(m, 10));
    EXPECT_FALSE(
        platform::RegisterDeviceInterfaceNotification(nullptr, platform::kCameraInterfaceClass));
}

#endif

} // namespace
} // namespace vexlor
