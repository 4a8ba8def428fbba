#pragma once
// The two scopes the program works in. "This session" is one login's desktop: the single
// instance, the key, the capture and the tray live there, and a user with two sessions runs two
// programs. "This machine" is every session of every user: the work done once for all of them
// (an update's download and install, the legacy removal) goes behind one machine-wide lock
// (platform/machine_lock.h), and each running program marks itself machine-wide
// (platform/program_presence.h).
#include <filesystem>
#include <string>

namespace platform {

// Names this login session for objects that belong to it: letters, digits, '-' and '_' only,
// never empty. Linux: the login session (XDG_SESSION_ID) and the X display, so that two displays
// of one user are two sessions; Windows: the session number.
std::string session_key();

// Linux: the folder that holds the machine-wide lock files, shared by every user (a sticky,
// world-writable folder such as /run/lock). Windows: unused (named kernel objects).
std::filesystem::path machine_lock_dir();

}  // namespace platform
