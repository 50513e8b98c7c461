// CRegistryKey on the real backend: the Windows registry (under Wine in the
// cross build) or the Linux settings store.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/Registry.h"
#include "support/ScopedSettingsStore.h"

namespace vexlor::platform {
namespace {

// Drives CRegistryKey through its public calls alone, so the same expectations hold for both
// backends. A test creates kPath, writes values, and reads them back through the same or a newly
// opened key; failures show as a closed key, false or an empty optional. Access is fixed when a
// key is opened: a kRead key answers queries but refuses each kind of change tried here.
constexpr const char* kPath = "Software\\VexlorKeyTest\\Device";

class RegistryKeyTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so the store is set up anew too. The first
    // check below, that kPath does not open yet, depends on this.
    test::ScopedSettingsStore store_;
};

TEST_F(RegistryKeyTest, CreatesPathsAndReadsTypedValuesBack) {
    EXPECT_FALSE(CRegistryKey::OpenCurrentUser(kPath, KeyAccess::kRead).IsOpen());
    {
        // The block ends the key's lifetime, so the reads below go through newly opened keys.
        const CRegistryKey key = CRegistryKey::CreateCurrentUser(kPath);
        ASSERT_TRUE(key.IsOpen());
        EXPECT_TRUE(key.SetDword("Count", 0xFFFFFFFEu));
        const double seconds = 0.25;
        EXPECT_TRUE(key.SetBinary("Seconds", &seconds, sizeof seconds));
        EXPECT_TRUE(key.Flush());
    }
    const CRegistryKey parent =
        CRegistryKey::OpenCurrentUser("Software\\VexlorKeyTest", KeyAccess::kRead);
    ASSERT_TRUE(parent.IsOpen());
    // The subkey was created as "Device"; opening it as "device" shows that case is ignored.
    const CRegistryKey key = parent.OpenSubKey("device", KeyAccess::kRead);
    ASSERT_TRUE(key.IsOpen());
    EXPECT_EQ(key.QueryDword("COUNT"), 0xFFFFFFFEu);
    double seconds = 0.0;
    EXPECT_TRUE(key.QueryBinary("Seconds", &seconds, sizeof seconds));
    EXPECT_EQ(seconds, 0.25);
    uint32_t type = 0;
    size_t size = 0;
    // A null buffer with capacity 0 asks just for type and size, and succeeds.
    EXPECT_TRUE(key.QueryValue("Seconds", type, nullptr, 0, size));
    EXPECT_EQ(type, kRegBinary);
    EXPECT_EQ(size, 8u);
    EXPECT_FALSE(key.QueryValue("Missing", type, nullptr, 0, size));
}

TEST_F(RegistryKeyTest, AValueOfAnotherTypeOrSizeIsMissingAndLeavesTheBufferAlone) {
    const CRegistryKey key = CRegistryKey::CreateCurrentUser(kPath);
    const uint8_t two[2] = {1, 2};
    const uint8_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Typed reads need both the right type and the exact size. The next values each miss one: a
    // two-byte dword, four bytes of binary, and a dword read as binary.
    ASSERT_TRUE(key.SetValue("ShortDword", kRegDword, two, sizeof two));
    ASSERT_TRUE(key.SetValue("BinaryFour", kRegBinary, eight, 4));
    ASSERT_TRUE(key.SetValue("DwordAsBinary", kRegDword, eight, 4));
    ASSERT_TRUE(key.SetBinary("Eight", eight, sizeof eight));
    EXPECT_FALSE(key.QueryDword("ShortDword").has_value());
    EXPECT_FALSE(key.QueryDword("BinaryFour").has_value());

    uint8_t buffer[8];
    // The fill pattern makes even a partial write by a failed query visible.
    std::memset(buffer, 0xAA, sizeof buffer);
    EXPECT_FALSE(key.QueryBinary("BinaryFour", buffer, sizeof buffer));
    EXPECT_FALSE(key.QueryBinary("DwordAsBinary", buffer, 4));
    EXPECT_FALSE(key.QueryBinary("Eight", buffer, 4));
    for (uint8_t b : buffer) {
        EXPECT_EQ(b, 0xAA);
    }
    uint32_t type = 0;
    size_t size = 0;
    EXPECT_FALSE(key.QueryValue("Eight", type, buffer, 4, size)) << "larger than the buffer";
    // The full size is reported despite the failure, so a caller can come back with a buffer of 8
    // bytes.
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(buffer[0], 0xAA);
}

TEST_F(RegistryKeyTest, ReadOnlyKeysRefuseChangesAndTreesDelete) {
    {
        const CRegistryKey key = CRegistryKey::CreateCurrentUser(kPath);
        // One call creates both levels, Gain and Deep below it.
        ASSERT_TRUE(key.CreateSubKey("Gain\\Deep").IsOpen());
        ASSERT_TRUE(key.SetDword("Keep", 1));
    }
    const CRegistryKey readOnly = CRegistryKey::OpenCurrentUser(kPath, KeyAccess::kRead);
    ASSERT_TRUE(readOnly.IsOpen());
    EXPECT_FALSE(readOnly.SetDword("Keep", 2));
    EXPECT_FALSE(readOnly.CreateSubKey("New").IsOpen());
    EXPECT_FALSE(readOnly.DeleteValue("Keep"));
    EXPECT_FALSE(readOnly.DeleteTree("Gain"));
    // The value is still 1, so the refused write and delete really changed nothing.
    EXPECT_EQ(readOnly.QueryDword("Keep"), 1u);

    const CRegistryKey full = CRegistryKey::OpenCurrentUser(kPath, KeyAccess::kFull);
    EXPECT_TRUE(full.DeleteTree("Gain"));
    EXPECT_FALSE(full.OpenSubKey("Gain\\Deep", KeyAccess::kRead).IsOpen());
    EXPECT_FALSE(full.OpenSubKey("Gain", KeyAccess::kRead).IsOpen());
    EXPECT_TRUE(full.DeleteValue("Keep"));
    EXPECT_FALSE(full.QueryDword("Keep").has_value());
    // A default-constructed key is not open; its calls fail quietly.
    EXPECT_FALSE(CRegistryKey().SetDword("X", 1));
    EXPECT_FALSE(CRegistryKey().OpenSubKey("X", KeyAccess::kRead).IsOpen());
}

} // namespace
} // namespace vexlor::platform
