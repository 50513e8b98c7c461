// Runs a helper program that lives next to the test program, with the test's
// environment, collecting what it writes to standard output.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace vexlor::test {

class ChildProcess {
public:
    // Starts <directory of this program>/<program> (".exe" added on
    // Windows) with the arguments. Started() tells whether it runs.
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const;
    // Waits for the end; returns its exit code (-1 when it did not start or
    // ended abnormally) and its output.
    int Finish(std::string* output);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace vexlor::test
