#include "service/http.h"

#include <curl/curl.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <regex>

#include "platform/paths.h"

namespace http {
namespace {

std::mutex g_ca_mutex;
std::string g_extra_ca;
bool g_ca_from_env_read = false;

std::string extra_ca_file() {
    std::lock_guard lock(g_ca_mutex);
    if (!g_ca_from_env_read) {
        g_ca_from_env_read = true;
        if (g_extra_ca.empty()) g_extra_ca = platform::env("VELORIN2_TEST_CA_FILE").value_or("");
    }
    return g_extra_ca;
}

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using Slist = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

std::string encode_query(CURL* curl, const Params& query) {
    std::string out;
    for (const auto& [k, v] : query) {
        char* ek = curl_easy_escape(curl, k.c_str(), static_cast<int>(k.size()));
        char* ev = curl_easy_escape(curl, v.c_str(), static_cast<int>(v.size()));
        if (!out.empty()) out += '&';
        out += std::string(ek ? ek : "") + "=" + (ev ? ev : "");
        curl_free(ek);
        curl_free(ev);
    }
    return out;
}

void apply_common(CURL* curl, const std::string& url, double timeout_s) {
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_s * 1000));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::min(timeout_s, 10.0) * 1000));
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // A secure request never follows a redirect down to plain HTTP.
    const bool secure = url.rfind("https://", 0) == 0 || url.rfind("HTTPS://", 0) == 0;
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Velorin2/2");
    if (std::string ca = extra_ca_file(); !ca.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
}

struct BodySink {
    std::string* body;
    std::size_t limit;
    bool truncate;
    bool overflow = false;
};

size_t write_body(char* data, size_t size, size_t n, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    if (sink->limit && sink->body->size() + size * n > sink->limit) {
        if (sink->truncate) sink->body->append(data, sink->limit - sink->body->size());
        sink->overflow = true;
        return 0;
    }
    sink->body->append(data, size * n);
    return size * n;
}

size_t write_file(char* data, size_t size, size_t n, void* user) {
    auto* out = static_cast<std::ofstream*>(user);
    out->write(data, static_cast<std::streamsize>(size * n));
    return out->good() ? size * n : 0;
}

}  // namespace

void ensure_global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void set_extra_ca_file(const std::string& path) {
    std::lock_guard lock(g_ca_mutex);
    g_extra_ca = path;
    g_ca_from_env_read = true;
}

Response perform(const Request& request) {
    ensure_global_init();
    Response response;
    Easy curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
        response.error = "curl indisponible";
        return response;
    }
    std::string url = request.url;
    if (!request.query.empty())
        url += (url.find('?') == std::string::npos ? "?" : "&") +
               encode_query(curl.get(), request.query);
    apply_common(curl.get(), url, request.timeout_s);
    Slist headers(nullptr, curl_slist_free_all);
    for (const auto& h : request.headers)
        headers.reset(curl_slist_append(headers.release(), h.c_str()));
    if (headers) curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    if (request.method == "POST") {
        curl_easy_setopt(curl.get(), CURLOPT_POST, 1L);
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
    }
    BodySink sink{&response.body, request.max_body_bytes, request.truncate_at_limit};
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &sink);
    char errbuf[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, errbuf);
    CURLcode rc = curl_easy_perform(curl.get());
    if (rc == CURLE_WRITE_ERROR && sink.overflow && sink.truncate) rc = CURLE_OK;
    if (rc != CURLE_OK) {
        response.error = sink.overflow ? std::string("réponse trop volumineuse")
                                       : (errbuf[0] ? errbuf : curl_easy_strerror(rc));
        response.status = 0;
        return response;
    }
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &response.status);
    return response;
}

Response get(const std::string& url, double timeout_s, const Params& query) {
    Request r;
    r.url = url;
    r.query = query;
    r.timeout_s = timeout_s;
    return perform(r);
}

Response post_json(const std::string& url, const std::string& json_body, double timeout_s) {
    Request r;
    r.method = "POST";
    r.url = url;
    r.body = json_body;
    r.timeout_s = timeout_s;
    r.headers = {"Content-Type: application/json; charset=utf-8", "Accept: application/json"};
    return perform(r);
}

DownloadResult download_to_file(const std::string& url, const std::filesystem::path& dest,
                                double timeout_s, const std::vector<std::string>& header_lines,
                                double stall_timeout_s) {
    ensure_global_init();
    DownloadResult result;
    Easy curl(curl_easy_init(), curl_easy_cleanup);
    std::ofstream out(dest, std::ios::binary | std::ios::trunc);
    if (!curl || !out) {
        result.error = "écriture impossible : " + platform::path_to_utf8(dest);
        return result;
    }
    apply_common(curl.get(), url, timeout_s);
    Slist headers(nullptr, curl_slist_free_all);
    for (const auto& h : header_lines)
        headers.reset(curl_slist_append(headers.release(), h.c_str()));
    if (headers) curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl.get(), CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_BUFFERSIZE, 64L * 1024);
    if (stall_timeout_s > 0) {
        curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, static_cast<long>(stall_timeout_s));
    }
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, write_file);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &out);
    char errbuf[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, errbuf);
    CURLcode rc = curl_easy_perform(curl.get());
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &result.status);
    curl_off_t size = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_SIZE_DOWNLOAD_T, &size);
    result.bytes = static_cast<std::uint64_t>(size);
    out.close();
    result.ok = rc == CURLE_OK && result.status == 200 && out.good();
    if (!result.ok) {
        result.error = rc != CURLE_OK ? (errbuf[0] ? errbuf : curl_easy_strerror(rc))
                                      : "HTTP " + std::to_string(result.status);
        std::error_code ec;
        std::filesystem::remove(dest, ec);
    }
    return result;
}

bool is_loopback_url(const std::string& url) {
    CURLU* h = curl_url();
    bool loopback = false;
    if (curl_url_set(h, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* host = nullptr;
        if (curl_url_get(h, CURLUPART_HOST, &host, 0) == CURLUE_OK && host) {
            std::string hs = host;
            static const std::regex v4_loopback(R"(^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$)");
            loopback = hs == "localhost" || hs == "[::1]" || hs == "::1" ||
                       std::regex_match(hs, v4_loopback);
            curl_free(host);
        }
    }
    curl_url_cleanup(h);
    return loopback;
}

}  // namespace http
