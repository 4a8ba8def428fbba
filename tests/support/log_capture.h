#pragma once
// Collects the log's lines for one test, in the console form ("[Updater] …"), from whatever
// thread wrote them.
#include <mutex>
#include <string>
#include <vector>

#include "core/log.h"

namespace test {

class LogCapture {
  public:
    LogCapture() {
        id_ = logging::add_sink([this](const logging::Line& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line.tagged());
        });
    }
    ~LogCapture() { logging::remove_sink(id_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // True when a line contains `part`.
    bool has(const std::string& part) const {
        for (const std::string& line : lines())
            if (line.find(part) != std::string::npos) return true;
        return false;
    }
    // Every line, one after the other, for a failure message.
    std::string text() const {
        std::string all;
        for (const std::string& line : lines()) all += line + "\n";
        return all;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    int id_ = 0;
};

}  // namespace test
