#pragma once
// Whether this system has the fixed site folders of the host software and of the local install
// copy ("C:\TREVANI", "C:\_install"). They exist on Windows workstations only; elsewhere those
// paths are empty unless a test sets them.
namespace platform {

bool has_site_install_folders();

}  // namespace platform
