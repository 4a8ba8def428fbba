#include "platform/machine_lock.h"

#include <windows.h>

#include <sddl.h>

namespace platform {

namespace {

constexpr const wchar_t* NAME = L"Global\\Velorin2.MachineWork";
// Every signed-in user may wait on it and release it; the system and administrators fully.
constexpr const wchar_t* ACCESS = L"D:(A;;0x00100001;;;AU)(A;;GA;;;SY)(A;;GA;;;BA)";

// The mutex, made open to every session's user: with the default access list, the first
// user's mutex would be closed to everyone else, who could then never wait for it.
HANDLE open_or_create(std::string& error) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(ACCESS, SDDL_REVISION_1, &descriptor,
                                                             nullptr))
        attributes.lpSecurityDescriptor = descriptor;
    HANDLE mutex = CreateMutexW(&attributes, FALSE, NAME);
    if (!mutex && GetLastError() == ERROR_ACCESS_DENIED)
        mutex = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, NAME);
    if (!mutex) error = "mutex machine : erreur " + std::to_string(GetLastError());
    if (descriptor) LocalFree(descriptor);
    return mutex;
}

// A mutex is re-entrant for its owner thread; this lock must not be: a second take on the
// thread that holds it waits like any other session.
thread_local int t_held = 0;

}  // namespace

struct MachineLock::Handle {
    HANDLE mutex = nullptr;
    ~Handle() {
        if (mutex) {
            --t_held;
            ReleaseMutex(mutex);
            CloseHandle(mutex);
        }
    }
};

MachineLock::MachineLock(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
MachineLock::~MachineLock() = default;

std::unique_ptr<MachineLock> MachineLock::acquire(std::chrono::milliseconds wait,
                                                  std::string* error, bool* held_elsewhere) {
    if (held_elsewhere) *held_elsewhere = false;
    std::string why;
    HANDLE mutex = open_or_create(why);
    if (!mutex) {
        if (error) *error = why;
        return nullptr;
    }
    DWORD rc =
        t_held > 0 ? WAIT_TIMEOUT : WaitForSingleObject(mutex, static_cast<DWORD>(wait.count()));
    // An owner that ended without releasing leaves the mutex abandoned: that counts as free.
    if (rc == WAIT_OBJECT_0 || rc == WAIT_ABANDONED) {
        auto handle = std::make_unique<Handle>();
        handle->mutex = mutex;
        ++t_held;
        return std::unique_ptr<MachineLock>(new MachineLock(std::move(handle)));
    }
    CloseHandle(mutex);
    if (held_elsewhere) *held_elsewhere = rc == WAIT_TIMEOUT;
    if (error)
        *error = rc == WAIT_TIMEOUT
                     ? "tenu par une autre session"
                     : "attente du mutex machine : erreur " + std::to_string(GetLastError());
    return nullptr;
}

}  // namespace platform
