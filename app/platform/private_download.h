#pragma once
// Where a downloaded installer lives between its download and its start, so that nothing can
// swap it in between: a folder private to the user, and a file created there exclusively that
// stays open from the first byte written to the start of its process. The signature is checked
// through the open file, and the process starts from that same file.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"

namespace platform {

// The user's private download folder, created when missing: Windows "<local application
// data>\Velorin2\updates" with an access list for the user alone (and the system and the
// administrators, who may run the installer elevated); Linux "<cache>/velorin2/updates" with mode
// 0700. `folder` replaces that folder (tests): it is made private the same way. An existing
// folder that is a link, or that belongs to somebody else, is refused: empty path and `error` set.
std::filesystem::path private_download_dir(std::string& error,
                                           const std::filesystem::path& folder = {});

// A file created anew in the private folder and held open until its process has started.
class HeldFile {
  public:
    HeldFile();
    ~HeldFile();  // closes; the file stays on disk
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    // Creates `path` for writing, alone: a leftover of the same name is deleted first, a link in
    // its place is never followed, nobody else may open it meanwhile.
    bool create(const std::filesystem::path& path, std::string& error);
    bool write(const char* data, std::size_t size);
    // Writing is over: from here on the file is open for reading only, and nobody may write,
    // rename or delete it while it is held.
    bool seal(std::string& error);
    // Reads up to `size` bytes at `offset` through the held file; the count read, -1 on error.
    std::int64_t read_at(std::uint64_t offset, char* data, std::size_t size) const;
    std::uint64_t size() const;
    // The open file: a HANDLE on Windows, a descriptor on Linux.
    std::intptr_t native() const;
    const std::filesystem::path& path() const { return path_; }
    // Starts the held file as a detached program (Windows: by its path, which nobody can
    // change while it is held; Linux: from the descriptor itself).
    LaunchResult launch(const std::vector<std::string>& args,
                        const std::filesystem::path& working_dir) const;
    // Closes and deletes the file.
    void discard();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::filesystem::path path_;
};

}  // namespace platform
