#pragma once
// A log file that never grows past a size: when the next line would take it over `max_bytes`,
// "name.log" becomes "name.1.log" (which becomes "name.2.log", and so on) and a new file starts.
// `kept` old files are kept; the oldest goes. Not thread-safe: its owner serialises the calls.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

class RotatingLogFile {
  public:
    RotatingLogFile(std::filesystem::path folder, std::string stem, std::uintmax_t max_bytes,
                    int kept);

    // Creates the folder and opens the file for appending; false when that fails.
    bool open();
    // Appends one whole line (with its end of line) and flushes it: a technician reads the file
    // after a crash too. A failed write is dropped.
    void append(std::string_view line);

    // "folder/stem.log" for 0, "folder/stem.N.log" for the N-th older file.
    std::filesystem::path path(int generation = 0) const;

  private:
    void rotate();

    std::filesystem::path folder_;
    std::string stem_;
    std::uintmax_t max_bytes_;
    int kept_;
    std::ofstream out_;
    std::uintmax_t size_ = 0;
};
