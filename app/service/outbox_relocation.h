#pragma once
// The kept requests (up to 200 MB of screenshots) live in the local data folder, which a roaming
// profile leaves on the machine; they used to live in the configuration folder, which it copies
// at every logon. Entries found at the old place are moved once, on the outbox's own thread.
#include <cstddef>
#include <filesystem>

namespace outbox_relocation {

// Moves every entry file of `old_folder` into `new_folder` (made private when missing), then
// removes `old_folder` once it is empty. An entry already present at the new place stays, the
// old copy goes. Links and folders are left alone. Returns how many entries were moved; nothing
// to do once the old folder is gone.
std::size_t move_entries(const std::filesystem::path& old_folder,
                         const std::filesystem::path& new_folder);

}  // namespace outbox_relocation
