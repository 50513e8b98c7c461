// Keeps every test program away from the machine's own state: before any
// test runs, the process gets a device-table name of its own and, on Linux, a
// settings directory of its own (removed at the end). Tests that need finer
// isolation still use ScopedDeviceTableName / ScopedSettingsStore.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <system_error>

#include "support/TestEnvironment.h"

namespace vexlor::test {
namespace {

class ProcessIsolation : public ::testing::Environment {
public:
    void SetUp() override {
        table_ = std::make_unique<ScopedDeviceTableName>();
#ifndef _WIN32
        std::error_code ec;
        configDir_ = std::filesystem::temp_directory_path(ec) / UniqueName("vexlor-test-config");
        std::filesystem::create_directories(configDir_, ec);
        config_ = std::make_unique<ScopedEnvironment>("XDG_CONFIG_HOME", configDir_.string());
#endif
    }

    void TearDown() override {
        config_.reset();
        table_.reset();
        if (!configDir_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(configDir_, ec);
        }
    }

private:
    std::unique_ptr<ScopedDeviceTableName> table_;
    std::unique_ptr<ScopedEnvironment> config_;
    std::filesystem::path configDir_;
};

const auto* const kRegistered = ::testing::AddGlobalTestEnvironment(new ProcessIsolation);

} // namespace
} // namespace vexlor::test
