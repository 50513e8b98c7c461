// A handle on virtual cameras, with a device table and settings store of the
// test's own.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "api/CSdkChain.h"
#include "api/CVexlor.h"
#include "support/ScopedSettingsStore.h"
#include "support/TestEnvironment.h"
#include "vexlor/VexlorSdk.h"
#include "vexlor/VexlorSim.h"

namespace vexlor::test {

class ExportsOnCamera : public ::testing::Test {
protected:
    // The cameras (VEXLOR_SIM syntax), then a handle; its set-up selects
    // device 0 when there is exactly one.
    void Open(const char* cameras = "3150", VexlorHwnd window = nullptr) {
        ASSERT_GT(VexlorSim_Configure(cameras), 0);
        handle_ = Vexlor_Initialize(window);
        ASSERT_NE(handle_, 0);
        ClearErrors();
    }
    void TearDown() override {
        if (handle_ != 0) {
            Vexlor_Release(handle_);
        }
        VexlorSim_Configure(nullptr);
    }
    // Empties the error stack (recorded 0s included).
    void ClearErrors() {
        for (int n = 0; n < kErrorStackDepth; ++n) {
            Vexlor_GetLastError(handle_);
        }
    }
    int32_t LastError() { return Vexlor_GetLastError(handle_); }
    std::shared_ptr<CVexlor> Object() { return CSdkChain::Instance().Acquire(handle_); }

    ScopedDeviceTableName table_;
    ScopedSettingsStore store_;
    int32_t handle_ = 0;
};

} // namespace vexlor::test
