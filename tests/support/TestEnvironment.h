// Environment variables for one test, and names that no other test (or
// parallel test process) uses.
#pragma once

#include <optional>
#include <string>

namespace vexlor::test {

// Sets a variable for the lifetime of the object and restores it after.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const std::string& value);
    // Removes the variable for the lifetime of the object.
    ScopedEnvironment(const char* name, std::nullopt_t);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// "<prefix>-<process id>-<counter>": unique on the machine for this run.
std::string UniqueName(const std::string& prefix);

// A shared device-table name of its own for the current test
// (VEXLOR_SHM_NAME).
class ScopedDeviceTableName {
public:
    ScopedDeviceTableName();
    const std::string& Name() const { return name_; }

private:
    std::string name_;
    ScopedEnvironment variable_;
};

} // namespace vexlor::test
