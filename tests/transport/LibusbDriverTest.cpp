// The libusb backend without hardware: it comes up and goes down cleanly,
// and what it cannot know refuses cleanly.
#ifndef _WIN32
#include <gtest/gtest.h>

#include "transport/libusb/LibusbDriver.h"

namespace vexlor {
namespace {

using namespace transport;

TEST(LibusbDriver, StartsAndStopsAndRefusesUnknownPaths) {
    for (int i = 0; i < 3; ++i) {
        std::shared_ptr<CDriver> driver = MakeLibusbDriver({0x04B4});
        ASSERT_NE(driver, nullptr);
        platform::Guid other = platform::kCameraInterfaceClass;
        other.data2 ^= 1;
        auto set = driver->PresentInterfaces(other);
        ASSERT_NE(set, nullptr);
        std::string path;
        EXPECT_FALSE(set->Member(0, &path));
        EXPECT_EQ(driver->Open("", false), nullptr);
        EXPECT_EQ(driver->Open("\\\\?\\usb#vid_04b4&pid_3150#no-such-port#{x}", true), nullptr);
    }
}

} // namespace
} // namespace vexlor
#endif
