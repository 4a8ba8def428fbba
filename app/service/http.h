#pragma once
// The one libcurl wrapper: every request of the program goes through here. One easy handle per
// request, TLS verification on with the system roots, the user's proxy settings, a time limit on
// every call, and French texts for every transport failure.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace http {

using Params = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method = "GET";  // "GET" or "POST"
    std::string url;
    Params query;                      // appended URL-encoded
    std::string body;                  // POST body
    std::vector<std::string> headers;  // "Name: value"
    double timeout_s = 10;             // whole request
    // 0: none. Otherwise the request fails only when no connection is made within this time or
    // no byte moves for this long, and `timeout_s` caps the whole transfer.
    double stall_timeout_s = 0;
    std::size_t max_body_bytes = 0;  // 0: no limit; larger bodies end the transfer with an error
    // With a limit: keep the first max_body_bytes and stop reading, without an error (probes
    // that only need the status).
    bool truncate_at_limit = false;
};

struct Response {
    long status = 0;  // HTTP status, 0 when no answer came
    std::string body;
    std::string error;  // transport failure text (French); empty when an answer came
    // No answer came, but the whole request went out (it may have been carried out). False
    // when it provably never reached the peer: name resolution, connection, proxy tunnel or TLS
    // handshake failed, or the request was cut off before its last byte left.
    bool may_have_arrived = false;
    bool answered() const { return error.empty() && status != 0; }
};

Response perform(const Request& request);
Response get(const std::string& url, double timeout_s, const Params& query = {});
Response post_json(const std::string& url, const std::string& json_body, double timeout_s);

struct DownloadResult {
    bool ok = false;  // 200 and the whole body written
    long status = 0;
    std::uint64_t bytes = 0;
    std::string error;
};
// Streams the body to `dest` (created/truncated) in chunks. On any failure the partial file is
// removed. `timeout_s` bounds the whole transfer; `stall_timeout_s` (0: none) ends it when no byte
// arrives for that long, so a large file on a slow link is bounded per read rather than in total.
DownloadResult download_to_file(const std::string& url, const std::filesystem::path& dest,
                                double timeout_s, const std::vector<std::string>& headers = {},
                                double stall_timeout_s = 0);

// As download_to_file, handing each chunk to `sink` as it arrives; a false from the sink ends the
// transfer with an error.
using Sink = std::function<bool(const char* data, std::size_t size)>;
DownloadResult download_to_sink(const std::string& url, const Sink& sink, double timeout_s,
                                const std::vector<std::string>& headers = {},
                                double stall_timeout_s = 0);

// Shared with the SMTP sender, so that every libcurl handle follows the same rules.
// `curl` is a CURL*. Peer and host verification; a revocation check that cannot reach its
// server (filtering firewalls) does not fail the connection.
void apply_tls(void* curl);
// The French text for a libcurl result code (CURLcode).
std::string error_text(int curl_code);

// Test-only: an extra CA file to trust (VELORIN2_TEST_CA_FILE is read at first use as well, in
// builds with tests only).
void set_extra_ca_file(const std::string& path);
// Makes sure curl_global_init ran once (main does it too; tests rely on this).
void ensure_global_init();
// True when a request to `url` would go through a proxy: one that the user's settings name, or
// a proxy environment variable for its scheme (exceptions in no_proxy are not weighed).
bool goes_through_proxy(const std::string& url);
// The URL's scheme in lower case ("https" for "HTTPS://h/"); empty when it has none.
std::string url_scheme(const std::string& url);
// True when the URL's host is 127.0.0.0/8, ::1 or "localhost".
bool is_loopback_url(const std::string& url);

}  // namespace http
