// A test with one library handle (no notification window) and a temporary
// directory; what the set-up recorded is dropped, so each test reads only
// its own errors.
#pragma once

#include <gtest/gtest.h>

#include "support/TempDir.h"
#include "vexlor/VexlorSdk.h"

namespace vexlor::test {

class HandleFixture : public ::testing::Test {
protected:
    void SetUp() override {
        handle_ = Vexlor_Initialize(nullptr);
        ASSERT_NE(handle_, 0);
        while (Vexlor_GetLastError(handle_) != 0) {
        }
    }
    void TearDown() override { Vexlor_Release(handle_); }

    int32_t handle_ = 0;
    TempDir dir_;
};

} // namespace vexlor::test
