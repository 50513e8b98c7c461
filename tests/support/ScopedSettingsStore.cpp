/*
 * Redirects the current user's settings to a fresh place in the constructor and undoes it in the
 * destructor: the registry root is overridden on Windows, XDG_CONFIG_HOME is set elsewhere. In
 * both halves the redirection ends before the store is deleted.
 */
#include "support/ScopedSettingsStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>

#include <filesystem>
#endif

namespace vexlor::test {

#ifdef _WIN32

ScopedSettingsStore::ScopedSettingsStore() {
    static std::atomic<unsigned> counter{0};
    keyPath_ = "Software\\VexlorTests\\" + std::to_string(GetCurrentProcessId()) + "-" +
               std::to_string(counter++);
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, keyPath_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegOverridePredefKey(HKEY_CURRENT_USER, key), ERROR_SUCCESS);
    key_ = key;
}

ScopedSettingsStore::~ScopedSettingsStore() {
    // The override has to end first: keyPath_ is relative to the real HKEY_CURRENT_USER, and while
    // redirected the deletion would look inside the test key itself.
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    RegCloseKey(static_cast<HKEY>(key_));
    RegDeleteTreeA(HKEY_CURRENT_USER, keyPath_.c_str());
    // Succeeds once the last test store is gone.
    RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\VexlorTests");
}

#else

ScopedSettingsStore::ScopedSettingsStore() {
    const char* tmp = std::getenv("TMPDIR");
    // A relative TMPDIR is passed over in favour of /tmp. mkdtemp then replaces the X's in place,
    // so pattern holds the real path.
    std::string pattern =
        std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/vexlor-settings-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "cannot make a temporary directory";
    }
    configHome_ = pattern;
    variable_.emplace("XDG_CONFIG_HOME", configHome_);
}

ScopedSettingsStore::~ScopedSettingsStore() {
    variable_.reset(); // the variable is restored before the directory goes
    std::error_code ignored;
    std::filesystem::remove_all(configHome_, ignored);
}

#endif

} // namespace vexlor::test
