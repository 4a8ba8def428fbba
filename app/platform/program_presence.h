#pragma once
// Each running program marks itself machine-wide, so that the one about to start an installer
// can tell whether a program of another session (or another user) still runs: the installer
// would close it under that user's feet, or fail on its files in use. Linux: every program holds
// a shared flock() on "Velorin2.running.lock" in the machine's lock folder, and the check asks
// for an exclusive one; Windows: every session's program keeps the named object
// "Global\Velorin2.Running.<session>" open, and the check looks for those of the other sessions.
#include <optional>
#include <string>

namespace platform {

// Marks this process as its session's running program until it ends. False with `error` when
// the mark cannot be made (the program runs on; it is then unseen by other sessions).
bool announce_running_program(std::string* error = nullptr);

// Whether a program of another session runs now: nullopt when that cannot be told (no mark of
// our own, no session list). Ask with the machine lock held (platform/machine_lock.h), so that
// two sessions never look at the same time.
std::optional<bool> other_programs_running(std::string* error = nullptr);

#ifdef _WIN32
// Whether the program of that session has made its mark (another user's counts too).
bool program_runs_in_session(unsigned long session);
#endif

}  // namespace platform
