#pragma once
// Starts the local stand-in service (tools/standin, binary velorin2_standin) for a test and
// drives its control API. One instance per test or fixture; each gets a free port and its own
// temporary data folder.
//
// HTTPS: the launcher makes a self-signed certificate for 127.0.0.1 with openssl and uses it
// for its own control requests only. A test that sends the program's requests to the https
// stand-in makes the program trust it with http::set_extra_ca_file(standin.ca_file()).
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace test {

class TempDir;

struct StandInOptions {
    bool https = false;
    std::string seed_file;  // empty: tools/standin/seed.json
    int port = 0;           // 0: a free port; else that one (a stand-in started again)
};

class StandIn {
  public:
    // Starts the binary on a free port with a temp data folder; waits (10 s limit) until it
    // answers. ok() tells whether that worked.
    explicit StandIn(StandInOptions options = {});
    // Stops it (SIGTERM, then SIGKILL after 3 s) and removes the data folder.
    ~StandIn();
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    bool ok() const;
    std::string base_url() const;  // "http://127.0.0.1:PORT/api" (https://... when https)
    std::string root_url() const;  // "http://127.0.0.1:PORT"
    std::string ca_file() const;   // certificate file to trust when https; "" otherwise

    // path: an endpoint path as the program sends it, with or without "/api" ("/create-ticket",
    // "/create_ticket.php", "/version"). mode: "ok", "404", "500", "invalid_json",
    // "success_false", "stall" (answers normally after stall_ms).
    void set_failure(const std::string& path, const std::string& mode, int stall_ms = 0);
    // Answers `path` with status 200 and exactly `body` (any bytes), until reset or "ok".
    void set_raw_answer(const std::string& path, const std::string& body);
    // The request body of that path is read at `rate_kbps` kB/s (a slow uplink), then answered
    // normally. set_failure(path, "ok") clears it.
    void set_throttle(const std::string& path, int rate_kbps);
    // Answers `path` with `status` (429 or 503) and, when not empty, that Retry-After value.
    void set_busy(const std::string& path, int status, const std::string& retry_after);
    // ETags on "/version" and "/client-config" answers (on after a start or a reset).
    void set_etags(bool on);
    // Requests per second on that path (without "/api"): {"second since the epoch": n}.
    nlohmann::ordered_json request_rates(const std::string& path);
    // Clears failures and received requests, restores the seed the stand-in started with.
    void reset();
    // Stored requests (array, oldest first), each with "path" (without "/api"), "method",
    // "body" (JSON, null for GET), "query" (object), "failure" (switch applied, "" if none),
    // "screenshot_url"/"screenshot_file" when a screenshot was stored. path "" = all.
    nlohmann::ordered_json received(const std::string& path = "");
    void set_seed(const nlohmann::ordered_json& seed);
    // channel "" (stable) or "beta" ("/version?channel=beta").
    void set_version_manifest(const nlohmann::ordered_json& manifest,
                              const std::string& channel = "");
    std::filesystem::path data_dir() const;

    // Control request; returns the parsed answer (null on failure). For tests of the control API.
    nlohmann::ordered_json control(const std::string& name, const nlohmann::ordered_json& body,
                                   double timeout_s = 10);

  private:
    void start(const StandInOptions& options);
    void stop();

    std::unique_ptr<TempDir> work_;
    std::filesystem::path data_dir_;
    std::string ca_file_;
    std::string scheme_ = "http";
    int port_ = 0;
    int pid_ = -1;
    bool ok_ = false;
};

}  // namespace test
