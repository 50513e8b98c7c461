/*
 * Changes environment variables and puts the earlier state back when the object dies, telling a
 * variable that was unset from one that had a value. The environment belongs to the whole process,
 * so nested objects must end in reverse order of creation.
 */
#include "support/TestEnvironment.h"

#include <atomic>
#include <cstdlib>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace vexlor::test {

namespace {

void SetVariable(const char* name, const char* value) {
#ifdef _WIN32
    _putenv_s(name, value != nullptr ? value : "");
#else
    if (value != nullptr) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
#endif
}

} // namespace

ScopedEnvironment::ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name); old != nullptr) {
        // Copied at once, because the pointer from getenv may become invalid when the variable
        // changes.
        previous_ = old;
    }
    SetVariable(name, value.c_str());
}

ScopedEnvironment::ScopedEnvironment(const char* name, std::nullopt_t) : name_(name) {
    if (const char* old = std::getenv(name); old != nullptr) {
        previous_ = old;
    }
    SetVariable(name, nullptr);
}

ScopedEnvironment::~ScopedEnvironment() {
    SetVariable(name_.c_str(), previous_ ? previous_->c_str() : nullptr);
}

std::string UniqueName(const std::string& prefix) {
    static std::atomic<int> counter{0};
#ifdef _WIN32
    const int pid = _getpid();
#else
    const int pid = static_cast<int>(getpid());
#endif
    return prefix + "-" + std::to_string(pid) + "-" + std::to_string(counter++);
}

// name_ is declared before variable_ and so is built first; variable_ reads it here.
ScopedDeviceTableName::ScopedDeviceTableName()
    : name_(UniqueName("VexlorTestTable")), variable_("VEXLOR_SHM_NAME", name_) {}

} // namespace vexlor::test
