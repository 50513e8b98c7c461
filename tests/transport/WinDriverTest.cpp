// The Windows backend under Wine, where no camera driver is installed:
// enumeration and opening fail cleanly, the codes are the CTL_CODE values,
// and overlapped calls wait, complete and cancel as Win32 defines.
#ifdef _WIN32
#include <gtest/gtest.h>

#include <windows.h>

#include <winioctl.h>

#include <atomic>
#include <string>

#include "transport/windows/WinDriver.h"

namespace vexlor {
namespace {

using namespace transport;

// The portable record test rebuilds the codes by hand; here they are held to the Windows macros.
// The casts make both sides unsigned, as the macros do not all give the same type.
TEST(WinDriver, CodesAreTheDriversCtlCodes) {
    EXPECT_EQ(
        kIoctlSendEp0ControlTransfer,
        static_cast<uint32_t>(CTL_CODE(FILE_DEVICE_UNKNOWN, 8, METHOD_BUFFERED, FILE_ANY_ACCESS)));
    EXPECT_EQ(
        kIoctlSendNonEp0Direct,
        static_cast<uint32_t>(CTL_CODE(FILE_DEVICE_UNKNOWN, 18, METHOD_NEITHER, FILE_ANY_ACCESS)));
    EXPECT_EQ(kErrorIoPending, static_cast<uint32_t>(ERROR_IO_PENDING));
    EXPECT_EQ(kErrorDeviceNotConnected, static_cast<uint32_t>(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_EQ(kErrorOperationAborted, static_cast<uint32_t>(ERROR_OPERATION_ABORTED));
    EXPECT_EQ(kErrorNoSystemResources, static_cast<uint32_t>(ERROR_NO_SYSTEM_RESOURCES));
}

TEST(WinDriver, NoCameraDriverMeansNoInterfacesAndNoOpen) {
    auto driver = win::MakeWinDriver();
    auto set = driver->PresentInterfaces(platform::kCameraInterfaceClass);
    // Both a null set and a set without members count as no interfaces, so only a member that can
    // be read fails the test.
    if (set != nullptr) {
        std::string path;
        EXPECT_FALSE(set->Member(0, &path));
    }
    EXPECT_EQ(driver->Open("\\\\?\\usb#vid_04b4&pid_3150#none#{328184c5-93e6-49b7-94b8-"
                           "2ada13aabb39}",
                           true),
              nullptr);
}

// A named pipe stands in for the driver: a read on it stays pending until
// the other end writes.
class PipePair {
public:
    PipePair() {
        // The process id keeps parallel test runs apart and the counter keeps pairs within one run
        // apart, so no two share a pipe name.
        static std::atomic<int> serial{0};
        name_ = "\\\\.\\pipe\\vexlor-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(serial++);
        // The server end must exist before the client can open the name. It is opened for
        // overlapped use, which lets a read on it stay pending; the client end is not, so its
        // writes finish before they return.
        server_ = CreateNamedPipeA(name_.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                   PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
        client_ = CreateFileA(name_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    }
    // Closes the client end only. The server end is handed to win::ShareHandle through Server(),
    // so call that once for each pair.
    ~PipePair() {
        if (client_ != INVALID_HANDLE_VALUE) {
            CloseHandle(client_);
        }
    }
    bool Ok() const { return server_ != INVALID_HANDLE_VALUE && client_ != INVALID_HANDLE_VALUE; }
    win::SharedHandle Server() const { return win::ShareHandle(server_); }
    bool Write(const char* text, DWORD n) {
        DWORD written = 0;
        return WriteFile(client_, text, n, &written, nullptr) && written == n;
    }

private:
    std::string name_;
    HANDLE server_ = INVALID_HANDLE_VALUE;
    HANDLE client_ = INVALID_HANDLE_VALUE;
};

// The buffer must stay alive until the read completes or is cancelled, since the system writes
// into it after this function has returned. ReadFile gives FALSE for a pending read, and the
// reason then shows in SubmitError().
std::unique_ptr<COverlappedIo> ReadOn(const win::SharedHandle& h, char* buffer, DWORD n) {
    return win::StartOverlapped(h, [&](void* overlapped) {
        return ReadFile(h.get(), buffer, n, nullptr, static_cast<OVERLAPPED*>(overlapped)) != FALSE;
    });
}

TEST(WinDriver, OverlappedCallsWaitCompleteAndCancel) {
    PipePair pipe;
    ASSERT_TRUE(pipe.Ok());
    win::SharedHandle server = pipe.Server();
    char buffer[16] = {};
    auto read = ReadOn(server, buffer, sizeof buffer);
    ASSERT_EQ(read->SubmitError(), kErrorIoPending);
    // Nothing has been written yet, so the wait runs out after 20 ms and the result is not
    // available either.
    EXPECT_FALSE(read->Wait(20));
    uint32_t bytes = 7;
    EXPECT_FALSE(read->Result(&bytes));
    ASSERT_TRUE(pipe.Write("hello", 5));
    ASSERT_TRUE(read->Wait(2000));
    ASSERT_TRUE(read->Result(&bytes));
    EXPECT_EQ(bytes, 5u);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    EXPECT_FALSE(read->Wait(0)); // the auto-reset event was taken

    // Destroying a pending call cancels it; the buffer is not written later.
    {
        // The buffer is declared before the call, so it is destroyed after it and still exists
        // while the cancellation runs.
        char doomed[16] = {};
        auto pending = ReadOn(server, doomed, sizeof doomed);
        ASSERT_EQ(pending->SubmitError(), kErrorIoPending);
    }
    // If the cancelled read were still queued it would take these five bytes, and the second read
    // would wait in vain.
    ASSERT_TRUE(pipe.Write("again", 5));
    char next[16] = {};
    auto second = ReadOn(server, next, sizeof next);
    ASSERT_TRUE(second->Wait(2000));
    ASSERT_TRUE(second->Result(&bytes));
    EXPECT_EQ(std::string(next, bytes), "again");
}

} // namespace
} // namespace vexlor
#endif
