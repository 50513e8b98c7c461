// Runs a test with the widest vector row routines, with those up to AVX2 and
// with the plain loops only, so that all give the reference results.
#pragma once

#include <gtest/gtest.h>

#include "imaging/SimdRows.h"

namespace vexlor {

class KernelPaths : public ::testing::TestWithParam<simd::Paths> {
protected:
    void SetUp() override { simd::UsePaths(GetParam()); }
    void TearDown() override { simd::UsePaths(simd::Paths::kWidest); }
};

inline auto AllKernelPaths() {
    return ::testing::Values(simd::Paths::kWidest, simd::Paths::kAvx2, simd::Paths::kPlain);
}

inline std::string KernelPathName(const ::testing::TestParamInfo<simd::Paths>& info) {
    switch (info.param) {
    case simd::Paths::kWidest:
        return "Vector";
    case simd::Paths::kAvx2:
        return "Avx2";
    default:
        return "Plain";
    }
}

} // namespace vexlor
