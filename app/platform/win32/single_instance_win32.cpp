/*
 * Lets one holder at a time into a Windows session, by means of a named mutex. Acquiring opens or
 * creates the mutex, waits for it up to the given time, then hands it to a Handle that gives it
 * back on destruction. The folder argument is not used here.
 */
#include "platform/single_instance.h"

#include <windows.h>

namespace platform {

struct SingleInstanceLock::Handle {
    HANDLE mutex = nullptr;
    ~Handle() {
        if (mutex) {
            // A mutex belongs to the thread that waited for it, so the lock must be destroyed on
            // that thread.
            ReleaseMutex(mutex);
            CloseHandle(mutex);
        }
    }
};

SingleInstanceLock::SingleInstanceLock(std::unique_ptr<Handle> handle)
    : handle_(std::move(handle)) {}
SingleInstanceLock::~SingleInstanceLock() = default;

std::unique_ptr<SingleInstanceLock> SingleInstanceLock::acquire(std::chrono::milliseconds wait,
                                                                const std::filesystem::path&,
                                                                std::string* error,
                                                                bool* held_elsewhere) {
    if (held_elsewhere) *held_elsewhere = false;
    // The Local prefix limits the name to the session. FALSE leaves taking ownership to the wait
    // below.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, L"Local\\Velorin2.SingleInstance");
    if (!mutex) {
        if (error) *error = "mutex : erreur " + std::to_string(GetLastError());
        return nullptr;
    }
    // An owner that ended without releasing leaves the mutex abandoned: that counts as free.
    DWORD rc = WaitForSingleObject(mutex, static_cast<DWORD>(wait.count()));
    if (rc == WAIT_OBJECT_0 || rc == WAIT_ABANDONED) {
        auto handle = std::make_unique<Handle>();
        handle->mutex = mutex;
        return std::unique_ptr<SingleInstanceLock>(new SingleInstanceLock(std::move(handle)));
    }
    CloseHandle(mutex);
    if (held_elsewhere) *held_elsewhere = true;
    if (error) *error = "une autre instance est en cours d’exécution";
    return nullptr;
}

}  // namespace platform
