#pragma once
// Per-user protection of secrets at rest. Windows: DPAPI, current-user scope. Linux: AES-256-GCM
// with a random key kept in a 0600 file inside `key_dir` (the configuration folder).
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// Opaque protected bytes, or nullopt when protection is unavailable.
std::optional<std::string> protect_secret(const std::string& plain,
                                          const std::filesystem::path& key_dir);
// The plain secret, or nullopt when the bytes were not protected for this user (or damaged).
std::optional<std::string> unprotect_secret(const std::string& blob,
                                            const std::filesystem::path& key_dir);

}  // namespace platform
