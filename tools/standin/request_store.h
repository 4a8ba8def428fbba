#pragma once
// Every request the stand-in receives, kept in SQLite ("requests.sqlite" in the data folder);
// decoded screenshots go beside it as PNG files ("screenshots/<id>.png").
#include <filesystem>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

struct sqlite3;

namespace standin {

using Json = nlohmann::ordered_json;

struct StoredScreenshot {
    bool attached = false;
    std::string error;  // why it was not attached
    std::string file;   // file name under screenshots/
};

class RequestStore {
  public:
    explicit RequestStore(std::filesystem::path data_dir);
    ~RequestStore();
    RequestStore(const RequestStore&) = delete;
    RequestStore& operator=(const RequestStore&) = delete;

    bool open(std::string* error);
    // Records one request; `body` is the parsed JSON (null for GET or unparsable bodies) and
    // `raw_body` the text as received. Decodes the body's `screenshot` when present.
    // Returns the row id (0 on failure).
    long long add(const std::string& path, const std::string& method, const Json& query,
                  const Json& body, const std::string& raw_body, const std::string& failure,
                  StoredScreenshot* shot);
    // Oldest first; `path` "" = all, else the endpoint path without "/api".
    Json list(const std::string& path) const;
    void clear();
    std::filesystem::path screenshot_dir() const { return data_dir_ / "screenshots"; }

  private:
    StoredScreenshot save_screenshot(long long id, const Json& body);

    std::filesystem::path data_dir_;
    mutable std::mutex mutex_;
    sqlite3* db_ = nullptr;
};

// Strict base64 (standard alphabet, padding optional, blanks ignored). False on bad input.
bool decode_base64(const std::string& text, std::string* out);

}  // namespace standin
