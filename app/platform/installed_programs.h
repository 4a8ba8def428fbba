#pragma once
// The system's list of installed programs, where the user uninstalls a program by hand.
namespace platform {

// Whether this system has such a list to open (Windows: yes; Linux: no common one).
bool can_open_installed_programs();
// Opens it (Windows: Settings › Apps, or the Control Panel's "Programs and Features" where
// Settings has no such page). False when nothing could be opened.
bool open_installed_programs();

}  // namespace platform
