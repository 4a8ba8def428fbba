#include "core/rotating_log_file.h"

#include <system_error>
#include <utility>

#include "platform/private_download.h"
#include "platform/private_file.h"

namespace fs = std::filesystem;

RotatingLogFile::RotatingLogFile(fs::path folder, std::string stem, std::uintmax_t max_bytes,
                                 int kept)
    : folder_(std::move(folder)), stem_(std::move(stem)), max_bytes_(max_bytes), kept_(kept) {}

fs::path RotatingLogFile::path(int generation) const {
    if (generation == 0) return folder_ / (stem_ + ".log");
    return folder_ / (stem_ + "." + std::to_string(generation) + ".log");
}

bool RotatingLogFile::open() {
    // The lines name the workstation and what it did: for the user alone (folder 0700 and files
    // 0600 on Linux; Windows keeps the user's local data private).
    std::string error;
    if (platform::private_download_dir(error, folder_).empty()) return false;
    if (!platform::make_private_file(path(), error)) return false;
    std::error_code ec;
    out_.open(path(), std::ios::out | std::ios::app | std::ios::binary);
    const auto size = fs::file_size(path(), ec);
    size_ = ec ? 0 : size;
    return out_.is_open();
}

void RotatingLogFile::append(std::string_view line) {
    if (size_ > 0 && size_ + line.size() > max_bytes_) rotate();
    if (!out_.is_open()) return;
    out_.write(line.data(), static_cast<std::streamsize>(line.size()));
    out_.flush();
    if (out_) {
        size_ += line.size();
    } else {
        out_.clear();  // a full disk drops this line, not the ones after it
    }
}

void RotatingLogFile::rotate() {
    // Windows renames no file that is open: close first, reopen whatever happened.
    out_.close();
    std::error_code ec;
    fs::remove(path(kept_), ec);
    for (int generation = kept_ - 1; generation >= 0; --generation)
        fs::rename(path(generation), path(generation + 1), ec);
    // When the file could not move (another instance holds it), it grows one more allowance
    // before the next try instead of retrying at every line.
    if (open()) size_ = 0;
}
