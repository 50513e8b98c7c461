/*
 * Launches a helper executable with its standard output tied to a pipe, drains that pipe to its
 * end, then waits for the process and reports its exit code. The Windows and POSIX halves each
 * define an Impl holding the process and the pipe's read end. The constructor launches, Finish
 * reads and waits, and the destructor calls Finish as well, so destroying an object whose child
 * still runs blocks until it ends. Finish collects a child once; later calls return -1 and leave
 * the output alone.
 */
#include "support/ChildProcess.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>

extern char** environ;
#endif

namespace vexlor::test {

namespace {

std::string ProgramDirectory() {
#ifdef _WIN32
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string text(path);
    return text.substr(0, text.find_last_of("\\/") + 1);
#else
    char path[PATH_MAX] = {};
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    std::string text(path, n > 0 ? static_cast<size_t>(n) : 0);
    // The slash is kept, so /a/b/test gives /a/b/ and a program name can be appended directly.
    // After a failed readlink the text is empty, npos + 1 wraps to 0 and the result is empty.
    return text.substr(0, text.find_last_of('/') + 1);
#endif
}

} // namespace

#ifdef _WIN32

struct ChildProcess::Impl {
    PROCESS_INFORMATION process{};
    HANDLE output = nullptr;
    bool started = false;
};

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments)
    : impl_(std::make_unique<Impl>()) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE write = nullptr;
    if (!CreatePipe(&impl_->output, &write, &inherit, 0)) {
        return;
    }
    // Both pipe ends were created inheritable; the child should receive the write end only.
    SetHandleInformation(impl_->output, HANDLE_FLAG_INHERIT, 0);
    const std::string exe = ProgramDirectory() + program + ".exe";
    std::string command = "\"" + exe + "\"";
    for (const std::string& a : arguments) {
        command += " \"" + a + "\"";
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    impl_->started = CreateProcessA(exe.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                    nullptr, &startup, &impl_->process) != 0;
    // While the parent holds a write handle, ReadFile in Finish would not see the pipe end after
    // the child exits.
    CloseHandle(write);
}

ChildProcess::~ChildProcess() {
    std::string ignored;
    Finish(&ignored);
    if (impl_->output != nullptr) {
        CloseHandle(impl_->output);
    }
}

bool ChildProcess::Started() const {
    return impl_->started;
}

int ChildProcess::Finish(std::string* output) {
    if (!impl_->started) {
        return -1;
    }
    char buffer[4096];
    DWORD n = 0;
    // Reading comes before waiting, because a child that fills the pipe blocks until someone
    // drains it.
    while (ReadFile(impl_->output, buffer, sizeof buffer, &n, nullptr) && n > 0) {
        output->append(buffer, n);
    }
    WaitForSingleObject(impl_->process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(impl_->process.hProcess, &code);
    CloseHandle(impl_->process.hProcess);
    CloseHandle(impl_->process.hThread);
    impl_->started = false;
    return static_cast<int>(code);
}

#else

struct ChildProcess::Impl {
    pid_t pid = -1;
    int output = -1;
};

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments)
    : impl_(std::make_unique<Impl>()) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        return;
    }
    const std::string exe = ProgramDirectory() + program;
    std::vector<std::string> args{exe};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv points into the strings of args, so args must stay unchanged until the spawn returns.
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the child in this order: the duplicate must exist before the original
    // descriptor is closed.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    if (posix_spawn(&impl_->pid, exe.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
        impl_->pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    impl_->output = pipeFds[0];
}

ChildProcess::~ChildProcess() {
    std::string ignored;
    Finish(&ignored);
    if (impl_->output >= 0) {
        close(impl_->output);
    }
}

bool ChildProcess::Started() const {
    return impl_->pid > 0;
}

int ChildProcess::Finish(std::string* output) {
    if (impl_->pid <= 0) {
        return -1;
    }
    char buffer[4096];
    ssize_t n;
    while ((n = read(impl_->output, buffer, sizeof buffer)) > 0) {
        output->append(buffer, static_cast<size_t>(n));
    }
    int status = 0;
    waitpid(impl_->pid, &status, 0);
    // Marks the child as collected, so the destructor's Finish does not wait on this pid again.
    impl_->pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

#endif

} // namespace vexlor::test
