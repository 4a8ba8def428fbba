/*
 * Carries out blocking HTTP transfers with libcurl, on a new handle per call: perform() collects
 * the answer in memory, download_to_sink() streams it to a callback, and the other request
 * functions build on these two. Both set limits, proxy and TLS through apply_common() before
 * adding headers and body handling. Failures come back as text in the result, and perform() also
 * judges whether the peer may have received the request. Calls share only the one-time libcurl
 * initialisation and the CA path, which has its own mutex.
 */
#include "service/http.h"

#include <curl/curl.h>

#include <cctype>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>

#include "platform/paths.h"
#include "platform/system_proxy.h"
#include "platform/test_overrides.h"
#include "service/proxy_choice.h"

namespace http {
namespace {

// Guards both the CA path and the flag below; extra_ca_file() returns a copy, so callers use the
// path without holding the lock.
std::mutex g_ca_mutex;
std::string g_extra_ca;
bool g_ca_from_env_read = false;

std::string extra_ca_file() {
    std::lock_guard lock(g_ca_mutex);
    // The override is looked up at most once. set_extra_ca_file() also raises the flag, so a path
    // set explicitly wins over the override, even when it is empty.
    if (!g_ca_from_env_read) {
        g_ca_from_env_read = true;
        if (g_extra_ca.empty())
            g_extra_ca = platform::test_override("VELORIN2_TEST_CA_FILE").value_or("");
    }
    return g_extra_ca;
}

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using Slist = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// Escapes names and values separately, so a separator inside a value cannot start a new parameter:
// {a, "x y"} and {b, "1&2"} give "a=x%20y&b=1%262". If an escape fails, the null result is written
// as an empty string.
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

// Fractions of a millisecond are dropped: 1.5 gives 1500. A total limit of 0 means no limit to
// libcurl.
long to_ms(double seconds) {
    return static_cast<long>(seconds * 1000);
}

// Without a stall limit, `timeout_s` bounds the whole request, connecting included: a slow link
// (proxy, TLS inspection) may spend most of it on the handshake. With one, a slow but moving
// transfer goes on up to `timeout_s`; a silent one ends after `stall_timeout_s`.
void apply_limits(CURL* curl, double timeout_s, double stall_timeout_s) {
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, to_ms(timeout_s));
    if (stall_timeout_s <= 0) {
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, to_ms(timeout_s));
        return;
    }
    // With a stall limit, connecting must also finish within it, since the low-speed check below
    // concerns the transfer itself.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, to_ms(stall_timeout_s));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Rounded to whole seconds and kept at 1 or more, because 0 would switch the low-speed check
    // off: 2.5 becomes 3, and 0.3 becomes 0, then 1.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                     std::max(1L, static_cast<long>(stall_timeout_s + 0.5)));
}

// The proxy that the user's settings name for this URL; with none, libcurl's own rules (the
// proxy environment variables) apply.
void apply_proxy(CURL* curl, const std::string& url) {
    // The application's own choice is decided first; only the System kind goes on to ask the
    // platform. goes_through_proxy() follows the same order, so a change here must be made there
    // too.
    const ProxyDecision fixed = decide_proxy(proxy_choice(), url);
    if (fixed.kind != ProxyDecision::Kind::System) {
        curl_easy_setopt(curl, CURLOPT_PROXY, fixed.proxy.c_str());  // "" for Direct
        return;
    }
    // An empty proxy string turns proxying off, environment variables included, while an unset
    // option lets libcurl read them. That is why the remaining kind, Default, sets nothing.
    const platform::ProxyRoute route = platform::proxy_for_url(url);
    if (route.kind == platform::ProxyRoute::Kind::Direct)
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
    else if (route.kind == platform::ProxyRoute::Kind::Proxy)
        curl_easy_setopt(curl, CURLOPT_PROXY, route.proxy.c_str());
}

void apply_common(CURL* curl, const std::string& url, double timeout_s,
                  double stall_timeout_s = 0) {
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Stops libcurl from using signals for its time-outs, which would not be thread-safe in a
    // program with several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    apply_limits(curl, timeout_s, stall_timeout_s);
    apply_proxy(curl, url);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    // libcurl itself refuses every other scheme, on the first request and on each redirect; a
    // secure request never follows a redirect down to plain HTTP.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    const bool secure = url_scheme(url) == "https";
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    apply_tls(curl);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Velorin2/2");
}

// The failure of a finished transfer, in French; a proxy's refusal names its status.
std::string failure_text(CURL* curl, CURLcode rc) {
    // The code stays 0 when no CONNECT was answered, so this branch applies only to a tunnel the
    // proxy turned down. It is tested first because the curl code alone would not give the proxy's
    // status.
    long proxy_status = 0;
    curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &proxy_status);
    if (proxy_status >= 300)
        return "Le proxy a refusé la connexion (réponse du proxy : " +
               std::to_string(proxy_status) + ").";
    return error_text(rc);
}

// Whether a request that got no answer may still have reached the peer. Only what the transfer
// proves keeps it "never sent": a failure before the connection was ready (name, connection,
// proxy tunnel, TLS handshake, whether by error or by time-out) or a request that did not leave
// whole. Anything else may have been read and carried out by the peer.
bool may_have_arrived(CURL* curl, CURLcode rc, std::size_t body_bytes) {
    switch (rc) {
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CIPHER:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_PROXY:
            return false;
        // Time-outs and send or receive errors can happen before or after the request left, so the
        // code alone does not settle them and the transfer's counters decide.
        default:
            break;
    }
    long proxy_status = 0;
    curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &proxy_status);
    if (proxy_status >= 300) return false;  // the proxy refused the tunnel
    long redirects = 0;
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_COUNT, &redirects);
    if (redirects > 0) return true;  // an earlier request of this transfer was read
    // A time-out or a broken connection before the request started: nothing of it left.
    long request_bytes = 0;
    // Counts the request bytes sent, headers included; a time-out during the handshake leaves it
    // at 0.
    curl_easy_getinfo(curl, CURLINFO_REQUEST_SIZE, &request_bytes);
    if (request_bytes <= 0) return false;
    curl_off_t uploaded = 0;
    curl_easy_getinfo(curl, CURLINFO_SIZE_UPLOAD_T, &uploaded);
    // With a 1000-byte body, 400 bytes uploaded means the request did not leave whole, while 1000
    // means it may have arrived. A request without a body gives 0 >= 0, so once its headers have
    // started to leave it counts as possibly arrived.
    return uploaded >= static_cast<curl_off_t>(body_bytes);
}

// Collects an answer under a size limit, where 0 means no limit. The body belongs to the caller.
// overflow tells perform() that write_body() itself ended the transfer, which the curl code alone
// does not show.
struct BodySink {
    std::string* body;
    std::size_t limit;
    bool truncate;
    bool overflow = false;
};

// A block that exactly fills the limit is accepted; the first one beyond it ends the transfer.
// With a limit of 100 and 90 bytes held, a block of 20 adds 10 bytes when truncating and none
// otherwise. Returning 0 for a non-empty block makes libcurl stop with CURLE_WRITE_ERROR.
size_t write_body(char* data, size_t size, size_t n, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    if (sink->limit && sink->body->size() + size * n > sink->limit) {
        // The body never grows past the limit, so this unsigned subtraction cannot wrap.
        if (sink->truncate) sink->body->append(data, sink->limit - sink->body->size());
        sink->overflow = true;
        return 0;
    }
    sink->body->append(data, size * n);
    return size * n;
}

// A sink that returns false stops the transfer, because fewer bytes are reported as handled than
// were delivered.
size_t write_sink(char* data, size_t size, size_t n, void* user) {
    const auto& sink = *static_cast<const Sink*>(user);
    return sink(data, size * n) ? size * n : 0;
}

}  // namespace

// Must run before a handle is created. call_once makes threads that arrive together wait until the
// first has finished the initialisation.
void ensure_global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Used for SMTP handles as well as HTTP ones, so a change here affects both.
void apply_tls(void* handle) {
    CURL* curl = handle;
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 requires the certificate to match the host name, in addition to the chain check
    // above.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // Schannel checks revocation; behind a firewall that blocks the revocation servers it
    // would refuse every connection. A certificate found revoked still fails. Other TLS
    // libraries ignore the flag.
    curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
    curl_easy_setopt(curl, CURLOPT_PROXY_SSL_OPTIONS,
                     static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
    // An empty path leaves libcurl's default trust in place. libcurl copies the string, so the
    // local variable may go away before the transfer.
    if (std::string ca = extra_ca_file(); !ca.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
}

// Also serves the SMTP sender, which falls back to it when it has no more precise text; the
// STARTTLS and login cases come from such exchanges. A code without its own case is shown by
// number, so the user still has something to report.
std::string error_text(int curl_code) {
    switch (static_cast<CURLcode>(curl_code)) {
        case CURLE_OK:
            return "";
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
            return "Adresse du serveur invalide.";
        case CURLE_COULDNT_RESOLVE_PROXY:
            return "Proxy introuvable (nom du proxy inconnu).";
        case CURLE_COULDNT_RESOLVE_HOST:
            return "Serveur introuvable (nom inconnu ou pas de réseau).";
        case CURLE_COULDNT_CONNECT:
            return "Connexion au serveur impossible.";
        case CURLE_OPERATION_TIMEDOUT:
            return "Délai dépassé : le serveur ne répond pas.";
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_SHUTDOWN_FAILED:
            return "Échec de la connexion sécurisée (TLS).";
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_ISSUER_ERROR:
            return "Certificat du serveur non reconnu (vérification TLS échouée).";
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CRL_BADFILE:
            return "Certificats de confiance illisibles.";
        case CURLE_USE_SSL_FAILED:
            return "Le serveur ne propose pas de connexion chiffrée (STARTTLS).";
        case CURLE_LOGIN_DENIED:
            return "Identifiant ou mot de passe refusé par le serveur.";
        case CURLE_REMOTE_ACCESS_DENIED:
            return "Accès refusé par le serveur.";
        case CURLE_PROXY:
            return "Le proxy a refusé la connexion.";
        case CURLE_TOO_MANY_REDIRECTS:
            return "Trop de redirections.";
        case CURLE_GOT_NOTHING:
            return "Le serveur a fermé la connexion sans répondre.";
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_BAD_CONTENT_ENCODING:
            return "Réponse du serveur incompréhensible.";
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
            return "Connexion interrompue pendant la réception.";
        case CURLE_SEND_ERROR:
        case CURLE_SEND_FAIL_REWIND:
            return "Connexion interrompue pendant l’envoi.";
        case CURLE_UPLOAD_FAILED:
            return "Envoi refusé par le serveur.";
        case CURLE_WRITE_ERROR:
            return "Écriture des données reçues impossible.";
        case CURLE_READ_ERROR:
            return "Lecture des données à envoyer impossible.";
        case CURLE_OUT_OF_MEMORY:
            return "Mémoire insuffisante.";
        case CURLE_ABORTED_BY_CALLBACK:
            return "Transfert interrompu.";
        default:
            return "Erreur réseau (code " + std::to_string(curl_code) + ").";
    }
}

namespace {

// The last value of a header of the final answer, cut at a length no sane value reaches.
std::string header_value(CURL* curl, const char* name) {
    constexpr std::size_t MAX_HEADER_VALUE = 256;
    curl_header* header = nullptr;
    // Request -1 selects the last answer of a redirect chain, so a value sent with an earlier
    // redirect is not picked up. A missing header gives an empty string.
    if (curl_easy_header(curl, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK || !header ||
        !header->value)
        return "";
    // The header struct belongs to the curl handle, so its value is copied before the handle is
    // cleaned up.
    std::string value = header->value;
    if (value.size() > MAX_HEADER_VALUE) value.resize(MAX_HEADER_VALUE);
    return value;
}

}  // namespace

// Affects handles configured after the call; a transfer already set up keeps the path it was
// given.
void set_extra_ca_file(const std::string& path) {
    std::lock_guard lock(g_ca_mutex);
    g_extra_ca = path;
    g_ca_from_env_read = true;
}

// A non-empty error means the exchange failed. An HTTP status such as 404 or 500 is not a failure
// here: it is returned with its body, and the caller must check status.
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
    apply_common(curl.get(), url, request.timeout_s, request.stall_timeout_s);
    Slist headers(nullptr, curl_slist_free_all);
    // curl_slist_append() returns the head of the extended list, so ownership is released for the
    // call and taken back after it. libcurl does not copy the list, which must live until the
    // transfer ends.
    for (const auto& h : request.headers)
        headers.reset(curl_slist_append(headers.release(), h.c_str()));
    if (headers) curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    // Only the exact text "POST" sends the body; any other method value leaves libcurl's default,
    // GET.
    if (request.method == "POST") {
        curl_easy_setopt(curl.get(), CURLOPT_POST, 1L);
        // libcurl keeps this pointer without copying, so the request must stay unchanged until
        // curl_easy_perform() returns. The explicit size below lets a body with zero bytes in it
        // go out whole.
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
    }
    BodySink sink{&response.body, request.max_body_bytes, request.truncate_at_limit};
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &sink);
    CURLcode rc = curl_easy_perform(curl.get());
    // A cut made on purpose by write_body() counts as success, so the status and headers are still
    // read below. The sink.overflow test keeps other write errors as failures.
    if (rc == CURLE_WRITE_ERROR && sink.overflow && sink.truncate) rc = CURLE_OK;
    if (rc != CURLE_OK) {
        response.error =
            sink.overflow ? std::string("réponse trop volumineuse") : failure_text(curl.get(), rc);
        // Reset even if a status line was received, so a failed exchange is not mistaken for a
        // complete answer.
        response.status = 0;
        // Cut off while reading the answer: the peer did answer.
        response.may_have_arrived =
            sink.overflow || may_have_arrived(curl.get(), rc, request.body.size());
        return response;
    }
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &response.status);
    response.retry_after = header_value(curl.get(), "Retry-After");
    response.etag = header_value(curl.get(), "ETag");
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

// Success means a finished transfer with status exactly 200. The sink may already have received
// data when a failure is reported, so its owner must discard partial content, as
// download_to_file() does by removing the file.
DownloadResult download_to_sink(const std::string& url, const Sink& sink, double timeout_s,
                                const std::vector<std::string>& header_lines,
                                double stall_timeout_s) {
    ensure_global_init();
    DownloadResult result;
    Easy curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
        result.error = "curl indisponible";
        return result;
    }
    apply_common(curl.get(), url, timeout_s, stall_timeout_s);
    Slist headers(nullptr, curl_slist_free_all);
    for (const auto& h : header_lines)
        headers.reset(curl_slist_append(headers.release(), h.c_str()));
    if (headers) curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    // Makes statuses of 400 and above fail the transfer, so the server's error page does not reach
    // the sink as if it were the download.
    curl_easy_setopt(curl.get(), CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_BUFFERSIZE, 64L * 1024);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, write_sink);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &sink);
    CURLcode rc = curl_easy_perform(curl.get());
    // Read before the result is judged, because an HTTP failure is reported by its status.
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &result.status);
    curl_off_t size = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_SIZE_DOWNLOAD_T, &size);
    result.bytes = static_cast<std::uint64_t>(size);
    result.ok = rc == CURLE_OK && result.status == 200;
    if (!result.ok) {
        // CURLE_OK lands here when the transfer finished with a status other than 200: a 304 is
        // reported as "HTTP 304". Other codes are transport failures and get a French text.
        const bool http_error = rc == CURLE_OK || rc == CURLE_HTTP_RETURNED_ERROR;
        result.error =
            http_error ? "HTTP " + std::to_string(result.status) : failure_text(curl.get(), rc);
    }
    return result;
}

DownloadResult download_to_file(const std::string& url, const std::filesystem::path& dest,
                                double timeout_s, const std::vector<std::string>& header_lines,
                                double stall_timeout_s) {
    // Opening truncates, so earlier content at dest is lost even if the download then fails. When
    // the file cannot be opened, no request is made.
    std::ofstream out(dest, std::ios::binary | std::ios::trunc);
    if (!out) {
        DownloadResult result;
        result.error = "écriture impossible : " + platform::path_to_utf8(dest);
        return result;
    }
    // Reports a failed write, such as a full disk, at once, so the rest is not downloaded for
    // nothing.
    const Sink sink = [&out](const char* data, std::size_t size) {
        out.write(data, static_cast<std::streamsize>(size));
        return out.good();
    };
    DownloadResult result = download_to_sink(url, sink, timeout_s, header_lines, stall_timeout_s);
    // Closing writes out what is still buffered, so a late write error can show only here and the
    // stream must be checked afterwards. It also lets the removal below work on Windows, where an
    // open file generally cannot be deleted.
    out.close();
    if (result.ok && !out.good()) {
        result.ok = false;
        result.error = "écriture impossible : " + platform::path_to_utf8(dest);
    }
    if (!result.ok) {
        // The error_code form keeps a failed removal from throwing; the download's own error stays
        // the one reported.
        std::error_code ec;
        std::filesystem::remove(dest, ec);
    }
    return result;
}

// Predicts the route apply_proxy() would give this URL without opening a connection. The
// environment is consulted only when neither the user's choice nor the platform decides.
bool goes_through_proxy(const std::string& url) {
    if (const ProxyDecision fixed = decide_proxy(proxy_choice(), url);
        fixed.kind != ProxyDecision::Kind::System)
        return fixed.kind == ProxyDecision::Kind::Proxy;
    const platform::ProxyRoute route = platform::proxy_for_url(url);
    if (route.kind != platform::ProxyRoute::Kind::Default)
        return route.kind == platform::ProxyRoute::Kind::Proxy;
    const bool secure = url_scheme(url) == "https";
    // The names libcurl reads (it ignores an upper-case HTTP_PROXY).
    const std::vector<const char*> names =
        secure ? std::vector<const char*>{"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}
               : std::vector<const char*>{"http_proxy", "all_proxy", "ALL_PROXY"};
    for (const char* name : names)
        if (!platform::env(name).value_or("").empty()) return true;
    return false;
}

std::string url_scheme(const std::string& url) {
    std::string scheme;
    for (char c : url) {
        if (c == ':') return scheme;
        const auto u = static_cast<unsigned char>(c);
        const bool ok = scheme.empty() ? std::isalpha(u) != 0
                                       : std::isalnum(u) != 0 || c == '+' || c == '-' || c == '.';
        if (!ok) break;
        scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return "";
}

bool is_loopback_url(const std::string& url) {
    CURLU* h = curl_url();
    bool loopback = false;
    if (curl_url_set(h, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* host = nullptr;
        if (curl_url_get(h, CURLUPART_HOST, &host, 0) == CURLUE_OK && host) {
            std::string hs = host;
            static const std::regex V4_LOOPBACK(R"(^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$)");
            // The parser keeps the brackets of an IPv6 host, hence "[::1]". The pattern must match
            // the whole host, so "127.0.0.1.example.fr" does not pass.
            loopback = hs == "localhost" || hs == "[::1]" || hs == "::1" ||
                       std::regex_match(hs, V4_LOOPBACK);
            curl_free(host);
        }
    }
    curl_url_cleanup(h);
    return loopback;
}

}  // namespace http
