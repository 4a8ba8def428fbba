#include "platform/program_presence.h"

#include <windows.h>

#include <mutex>
#include <vector>

namespace platform {

namespace {

std::mutex g_mutex;
HANDLE g_mark = nullptr;  // kept open until the process ends: the mark goes with it

std::wstring mark_name(unsigned long session) {
    return L"Global\\Velorin2.Running." + std::to_wstring(session);
}

DWORD own_session() {
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    return session;
}

// WTS_SESSION_INFOW without wtsapi32.h: the library is loaded at run time.
struct SessionInfo {
    DWORD session_id;
    LPWSTR station_name;
    int state;
};
using EnumerateFn = BOOL(WINAPI*)(HANDLE, DWORD, DWORD, SessionInfo**, DWORD*);
using FreeFn = void(WINAPI*)(PVOID);

// The sessions of this machine; nullopt when they cannot be listed.
std::optional<std::vector<DWORD>> sessions() {
    HMODULE wts = LoadLibraryW(L"wtsapi32.dll");
    if (!wts) return std::nullopt;
    auto enumerate = reinterpret_cast<EnumerateFn>(
        reinterpret_cast<void*>(GetProcAddress(wts, "WTSEnumerateSessionsW")));
    auto release =
        reinterpret_cast<FreeFn>(reinterpret_cast<void*>(GetProcAddress(wts, "WTSFreeMemory")));
    std::optional<std::vector<DWORD>> ids;
    SessionInfo* list = nullptr;
    DWORD count = 0;
    if (enumerate && release && enumerate(nullptr, 0, 1, &list, &count)) {
        ids.emplace();
        for (DWORD i = 0; i < count; ++i) ids->push_back(list[i].session_id);
        release(list);
    }
    FreeLibrary(wts);
    return ids;
}

}  // namespace

bool announce_running_program(std::string* error) {
    std::lock_guard lock(g_mutex);
    if (g_mark) return true;
    // Only its existence counts: nobody ever waits on it.
    g_mark = CreateMutexW(nullptr, FALSE, mark_name(own_session()).c_str());
    if (!g_mark && error) *error = "marque de présence : erreur " + std::to_string(GetLastError());
    return g_mark != nullptr;
}

bool program_runs_in_session(unsigned long session) {
    HANDLE mark = OpenMutexW(SYNCHRONIZE, FALSE, mark_name(session).c_str());
    if (mark) {
        CloseHandle(mark);
        return true;
    }
    // Another user's object, closed to us, still exists.
    return GetLastError() == ERROR_ACCESS_DENIED;
}

std::optional<bool> other_programs_running(std::string* error) {
    const auto ids = sessions();
    if (!ids) {
        if (error) *error = "liste des sessions indisponible";
        return std::nullopt;
    }
    const DWORD own = own_session();
    for (DWORD id : *ids)
        if (id != own && program_runs_in_session(id)) return true;
    return false;
}

}  // namespace platform
