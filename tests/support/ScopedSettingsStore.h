// Gives a test a current-user settings store of its own, empty at the start
// and removed at the end: on Linux a fresh $XDG_CONFIG_HOME in a temporary
// directory, on Windows a fresh key that stands in for HKEY_CURRENT_USER
// (RegOverridePredefKey) below HKEY_CURRENT_USER\Software\VexlorTests.
#pragma once

#include <string>

#ifndef _WIN32
#include <optional>

#include "support/TestEnvironment.h"
#endif

namespace vexlor::test {

class ScopedSettingsStore {
public:
    ScopedSettingsStore();
    ~ScopedSettingsStore();
    ScopedSettingsStore(const ScopedSettingsStore&) = delete;
    ScopedSettingsStore& operator=(const ScopedSettingsStore&) = delete;

#ifndef _WIN32
    // The store's directory ($XDG_CONFIG_HOME/vexlor) and file.
    std::string Directory() const {
        return configHome_ + "/vexlor";
    }
    std::string File() const {
        return Directory() + "/settings.reg";
    }
#endif

private:
#ifdef _WIN32
    void* key_ = nullptr;
    std::string keyPath_;
#else
    std::string configHome_;
    std::optional<ScopedEnvironment> variable_;
#endif
};

} // namespace vexlor::test
