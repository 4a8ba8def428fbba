#pragma once
// Opening and creating an entry relative to an open folder, never following a link or junction
// in its place (NtCreateFile with a root directory and FILE_OPEN_REPARSE_POINT). A path given to
// CreateFileW is resolved component by component at each call, and only its last component can
// be kept from following a junction; a name resolved inside a held folder handle cannot be
// redirected by a junction swapped in higher up. Inside platform/win32 only.
#include <windows.h>

#include <string>
#include <utility>

namespace platform::win32 {

class OwnedHandle {
  public:
    OwnedHandle() = default;
    explicit OwnedHandle(HANDLE h) : h_(h) {}
    ~OwnedHandle() { reset(); }
    OwnedHandle(OwnedHandle&& other) noexcept : h_(std::exchange(other.h_, INVALID_HANDLE_VALUE)) {}
    OwnedHandle& operator=(OwnedHandle&& other) noexcept {
        std::swap(h_, other.h_);
        return *this;
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    void reset() {
        if (h_ != INVALID_HANDLE_VALUE && h_ != nullptr) CloseHandle(h_);
        h_ = INVALID_HANDLE_VALUE;
    }
    HANDLE get() const { return h_; }
    bool ok() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }

  private:
    HANDLE h_ = INVALID_HANDLE_VALUE;
};

struct RelativeOpen {
    ACCESS_MASK access = 0;
    ULONG share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    bool create = false;     // a new entry (fails when the name exists), else an existing one
    bool directory = false;  // with `create`: a folder
    PSECURITY_DESCRIPTOR security = nullptr;  // with `create`: its access list
};

// Opens `name` (one component) inside the folder `folder` as itself: a link or junction is
// opened, not followed. Synchronous I/O, so that the handle can be listed and read. An invalid
// handle with `error` set (a Win32 error code) when it fails.
OwnedHandle open_relative(HANDLE folder, const std::wstring& name, const RelativeOpen& how,
                          DWORD& error);

// Renames the open `file` to `name` (one component) inside the folder `folder`, replacing what
// is there (a link there is replaced, never followed). False with `error` set otherwise.
bool rename_into(HANDLE file, HANDLE folder, const std::wstring& name, DWORD& error);

}  // namespace platform::win32
