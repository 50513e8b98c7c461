/*
 * Implements the driver interfaces with Win32 calls. PlatformDriver gives out one shared driver,
 * which lists the interfaces present for a class GUID and opens a device path as a handle. Control
 * calls on that handle run either synchronously or through an overlapped call object, depending on
 * how it was opened. Such an object starts its request while being constructed; after that come
 * SubmitError, Wait and Result, in that order. The handle and its calls share ownership of the OS
 * handle, so it closes only after the last of them is gone.
 */
#include "transport/windows/WinDriver.h"

#include <windows.h>

#include <setupapi.h>

#include <cstring>
#include <vector>

namespace vexlor::transport {

namespace win {

namespace {

// Interface details larger than this are skipped, as device discovery does.
constexpr DWORD kMaxDetailSize = 1000;

GUID ToGuid(const platform::Guid& g) {
    GUID guid;
    // The byte copy relies on both structures having the same size, so a mismatch stops the build.
    static_assert(sizeof guid == sizeof g, "GUID layout");
    std::memcpy(&guid, &g, sizeof guid);
    return guid;
}

// Owns the device information list and destroys it once; copying is disabled because a second
// owner would destroy it again.
class CWinInterfaceSet : public CInterfaceSet {
public:
    CWinInterfaceSet(HDEVINFO info, const GUID& guid) : info_(info), guid_(guid) {}
    ~CWinInterfaceSet() override { SetupDiDestroyDeviceInfoList(info_); }
    CWinInterfaceSet(const CWinInterfaceSet&) = delete;
    CWinInterfaceSet& operator=(const CWinInterfaceSet&) = delete;

    bool Member(uint32_t memberIndex, std::string* path) override {
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        if (!SetupDiEnumDeviceInterfaces(info_, nullptr, &guid_, memberIndex, &data)) {
            return false;
        }
        DWORD size = 0;
        // With no buffer this call is expected to fail; it is made only to learn the required
        // size, so its result is ignored and size is checked instead.
        SetupDiGetDeviceInterfaceDetailA(info_, &data, nullptr, 0, &size, nullptr);
        if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) || size > kMaxDetailSize) {
            return false;
        }
        std::vector<uint8_t> buffer(size, 0);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
        // SetupAPI wants the size of the fixed structure here, not that of the allocated buffer,
        // and rejects the call otherwise.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        if (!SetupDiGetDeviceInterfaceDetailA(info_, &data, detail, size, nullptr, nullptr)) {
            return false;
        }
        // Forces a terminator into the last byte, so that copying the path as a C string cannot
        // run past the buffer.
        buffer.back() = 0;
        *path = detail->DevicePath;
        return true;
    }

private:
    HDEVINFO info_;
    GUID guid_;
};

// The kernel writes to overlapped_ while a request is pending, so the object must keep its
// address; hence it is not copyable.
class CWinOverlappedIo : public COverlappedIo {
public:
    CWinOverlappedIo(SharedHandle handle, const std::function<bool(void*)>& start)
        : handle_(std::move(handle)) {
        event_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        if (event_ == nullptr) {
            error_ = GetLastError();
            return;
        }
        overlapped_.hEvent = event_;
        // GetLastError is read directly after a false result, before another API call can replace
        // the code. ERROR_IO_PENDING means the request was accepted and is still running.
        error_ = start(&overlapped_) ? ERROR_SUCCESS : GetLastError();
        SetLastError(ERROR_SUCCESS);
    }
    ~CWinOverlappedIo() override {
        if (error_ == ERROR_IO_PENDING && !HasOverlappedIoCompleted(&overlapped_)) {
            // Cancellation is only a request, so the wait below is still needed before overlapped_
            // and the event can be released.
            CancelIoEx(Os(), &overlapped_);
        }
        if (error_ == ERROR_IO_PENDING) {
            DWORD bytes = 0;
            GetOverlappedResult(Os(), &overlapped_, &bytes, TRUE); // until it has let go
        }
        if (event_ != nullptr) {
            CloseHandle(event_);
        }
    }
    CWinOverlappedIo(const CWinOverlappedIo&) = delete;
    CWinOverlappedIo& operator=(const CWinOverlappedIo&) = delete;

    uint32_t SubmitError() const override { return error_; }

    bool Wait(uint32_t timeoutMs) override {
        if (error_ != ERROR_SUCCESS && error_ != ERROR_IO_PENDING) {
            return false;
        }
        // A successful wait resets the event, so a second Wait for the same completion would time
        // out. Result still works afterwards, because it reads the status from overlapped_.
        return WaitForSingleObject(event_, timeoutMs) == WAIT_OBJECT_0;
    }

    bool Result(uint32_t* bytes) override {
        DWORD n = 0;
        bool ok = false;
        if (error_ == ERROR_SUCCESS || error_ == ERROR_IO_PENDING) {
            // Does not block: while the request is still running this yields false.
            ok = GetOverlappedResult(Os(), &overlapped_, &n, FALSE) != FALSE;
        }
        if (bytes != nullptr) {
            *bytes = n;
        }
        return ok;
    }

private:
    HANDLE Os() const { return handle_.get(); }

    SharedHandle handle_;
    HANDLE event_ = nullptr;
    OVERLAPPED overlapped_{};
    uint32_t error_ = ERROR_GEN_FAILURE;
};

class CWinHandle : public CDriverHandle {
public:
    CWinHandle(SharedHandle handle, bool overlapped)
        : handle_(std::move(handle)), overlapped_(overlapped) {}

    bool IoControl(uint32_t code, void* in, uint32_t inSize, void* out, uint32_t outSize,
                   uint32_t* bytesReturned) override {
        DWORD bytes = 0;
        bool ok = false;
        if (!overlapped_) {
            ok = DeviceIoControl(handle_.get(), code, in, inSize, out, outSize, &bytes, nullptr) !=
                 FALSE;
        } else {
            // A handle opened for overlapped I/O needs an OVERLAPPED even
            // for a call that is waited for at once.
            auto call = SubmitIoControl(code, in, inSize, out, outSize);
            if (call->SubmitError() == ERROR_SUCCESS || call->SubmitError() == ERROR_IO_PENDING) {
                call->Wait(kInfinite);
                uint32_t n = 0;
                ok = call->Result(&n);
                bytes = n;
            }
        }
        if (bytesReturned != nullptr) {
            *bytesReturned = bytes;
        }
        return ok;
    }

    // The caller's buffers must stay valid until the request completes or the returned object is
    // destroyed.
    std::unique_ptr<COverlappedIo> SubmitIoControl(uint32_t code, void* in, uint32_t inSize,
                                                   void* out, uint32_t outSize) override {
        HANDLE h = handle_.get();
        // Capturing by reference is sound because the constructor runs the lambda before
        // StartOverlapped returns.
        return StartOverlapped(handle_, [&](void* overlapped) {
            return DeviceIoControl(h, code, in, inSize, out, outSize, nullptr,
                                   static_cast<OVERLAPPED*>(overlapped)) != FALSE;
        });
    }

private:
    SharedHandle handle_;
    const bool overlapped_;
};

class CWinDriver : public CDriver {
public:
    std::unique_ptr<CInterfaceSet>
    PresentInterfaces(const platform::Guid& interfaceClass) override {
        GUID guid = ToGuid(interfaceClass);
        HDEVINFO info =
            SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        // SetupAPI reports failure here with INVALID_HANDLE_VALUE, not null.
        if (info == INVALID_HANDLE_VALUE) {
            return nullptr;
        }
        return std::make_unique<CWinInterfaceSet>(info, guid);
    }

    std::unique_ptr<CDriverHandle> Open(const std::string& path, bool overlapped) override {
        HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, overlapped ? FILE_FLAG_OVERLAPPED : 0, nullptr);
        if (h == nullptr || h == INVALID_HANDLE_VALUE) {
            return nullptr;
        }
        return std::make_unique<CWinHandle>(ShareHandle(h), overlapped);
    }
};

} // namespace

SharedHandle ShareHandle(void* handle) {
    return SharedHandle(handle, [](void* h) { CloseHandle(h); });
}

std::unique_ptr<COverlappedIo> StartOverlapped(SharedHandle handle,
                                               const std::function<bool(void*)>& start) {
    return std::make_unique<CWinOverlappedIo>(std::move(handle), start);
}

std::shared_ptr<CDriver> MakeWinDriver() {
    return std::make_shared<CWinDriver>();
}

} // namespace win

std::shared_ptr<CDriver> PlatformDriver() {
    // Allocated once and deliberately not deleted, so the driver remains usable while other static
    // objects are destroyed at exit.
    static auto* driver = new std::shared_ptr<CDriver>(win::MakeWinDriver());
    return *driver;
}

} // namespace vexlor::transport
