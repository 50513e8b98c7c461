// Runs a test once with the vector row routines and once with the plain
// loops only, so that both give the reference results.
#pragma once

#include <gtest/gtest.h>

#include "imaging/SimdRows.h"

namespace vexlor {

class KernelPaths : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { simd::SetScalarOnly(GetParam()); }
    void TearDown() override { simd::SetScalarOnly(false); }
};

inline std::string KernelPathName(const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "Plain" : "Vector";
}

} // namespace vexlor
