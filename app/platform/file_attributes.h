#pragma once
// File attributes that a whole-tree deletion must respect.
#include <filesystem>
#include <string>

namespace platform {

// A symbolic link, junction or other reparse point: deleted itself, never descended into.
bool is_link_like(const std::filesystem::path& path);
// Gives the entry write permission (Windows: clears the read-only attribute). False with
// `error` set on failure.
bool make_writable(const std::filesystem::path& path, std::string& error);

}  // namespace platform
