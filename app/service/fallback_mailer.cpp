#include "service/fallback_mailer.h"

#include <curl/curl.h>

#include <atomic>
#include <memory>

#include "service/http.h"
#include "platform/paths.h"
#include "core/json_fields.h"

namespace {

constexpr double kDefaultTimeoutS = 30;
std::atomic<double> g_timeout_s{kDefaultTimeoutS};

using Json = nlohmann::ordered_json;
using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using Slist = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;
using Mime = std::unique_ptr<curl_mime, decltype(&curl_mime_free)>;
using Url = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(const std::string& in) {
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(in[i]) << 16) |
                           (static_cast<unsigned char>(in[i + 1]) << 8) |
                           static_cast<unsigned char>(in[i + 2]);
        out += {kB64[v >> 18], kB64[(v >> 12) & 63], kB64[(v >> 6) & 63], kB64[v & 63]};
    }
    if (const std::size_t rest = in.size() - i; rest > 0) {
        unsigned v = static_cast<unsigned char>(in[i]) << 16;
        if (rest == 2) v |= static_cast<unsigned char>(in[i + 1]) << 8;
        out += kB64[v >> 18];
        out += kB64[(v >> 12) & 63];
        out += rest == 2 ? kB64[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Port as a whole number; 587 for absent, null, 0 and other falsy values.
std::optional<long> read_port(const Json& v) {
    if (!values::truthy(v)) return 587;
    if (v.is_number_integer() || v.is_boolean()) return values::as_int(v);
    if (v.is_number_float()) return static_cast<long>(v.get<double>());
    if (v.is_string()) {
        const std::string t = values::trim(v.get<std::string>());
        if (t.empty()) return std::nullopt;
        std::size_t start = (t[0] == '+' || t[0] == '-') ? 1 : 0;
        if (start == t.size()) return std::nullopt;
        for (std::size_t i = start; i < t.size(); ++i)
            if (t[i] < '0' || t[i] > '9') return std::nullopt;
        if (t.size() > 7) return std::nullopt;
        return std::stol(t);
    }
    return std::nullopt;
}

// A header or envelope address must stay on one line: a line break would let outside
// configuration add headers or SMTP commands.
bool has_control_chars(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

std::string test_ca_file() {
    return platform::env("VELORIN2_TEST_CA_FILE").value_or("");
}

struct Settings {
    std::string host;
    long port = 587;
    std::string user;
    std::string password;
    std::string from;
    bool use_tls = true;
    bool use_ssl = false;
};

std::pair<bool, std::string> perform_exchange(const Settings& s, const std::string& to,
                                              const std::string& subject, const std::string& body,
                                              const std::vector<unsigned char>& png,
                                              const std::string& filename) {
    http::ensure_global_init();
    Easy curl(curl_easy_init(), curl_easy_cleanup);
    Url url(curl_url(), curl_url_cleanup);
    if (!curl || !url) return {false, "Client SMTP indisponible."};

    const bool implicit_tls = s.use_ssl && s.port == 465;
    // The host goes through the URL parser so that no character of it can change the URL.
    if (curl_url_set(url.get(), CURLUPART_SCHEME, implicit_tls ? "smtps" : "smtp", 0) !=
            CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_HOST, s.host.c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_PORT, std::to_string(s.port).c_str(), 0) != CURLUE_OK)
        return {false, "Hôte SMTP invalide : " + s.host};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_CURLU, url.get());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(
        c, CURLOPT_USE_SSL,
        implicit_tls ? CURLUSESSL_ALL : (s.use_tls ? CURLUSESSL_ALL : CURLUSESSL_NONE));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (const std::string ca = test_ca_file(); !ca.empty())
        curl_easy_setopt(c, CURLOPT_CAINFO, ca.c_str());
    const double limit_s = g_timeout_s.load();
    const long limit_ms = static_cast<long>(limit_s * 1000);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, limit_ms);
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, std::max(1L, limit_ms / 1000));
    // A stalled upload of the message is a step too.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, std::max(1L, limit_ms / 1000));
    // A fresh connection each time, closed at the end (QUIT).
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
    if (!s.user.empty()) {
        curl_easy_setopt(c, CURLOPT_USERNAME, s.user.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, s.password.c_str());
    }
    const std::string mail_from = "<" + s.from + ">";
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, mail_from.c_str());
    Slist rcpt(curl_slist_append(nullptr, ("<" + to + ">").c_str()), curl_slist_free_all);
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt.get());

    Slist headers(nullptr, curl_slist_free_all);
    for (const std::string& h :
         {"Subject: " + encode_mime_header(subject), "From: " + s.from, "To: " + to})
        headers.reset(curl_slist_append(headers.release(), h.c_str()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

    Mime mime(curl_mime_init(c), curl_mime_free);
    curl_mimepart* text = curl_mime_addpart(mime.get());
    curl_mime_data(text, body.data(), body.size());
    curl_mime_type(text, "text/plain; charset=utf-8");
    curl_mime_encoder(text, "base64");
    if (!png.empty()) {
        curl_mimepart* att = curl_mime_addpart(mime.get());
        curl_mime_data(att, reinterpret_cast<const char*>(png.data()), png.size());
        curl_mime_type(att, "application/png");
        curl_mime_encoder(att, "base64");
        curl_mime_filename(att, filename.c_str());
    }
    curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());

    char errbuf[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    const CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) return {false, errbuf[0] ? errbuf : curl_easy_strerror(rc)};
    return {true, ""};
}

}  // namespace

std::string encode_mime_header(const std::string& text) {
    bool plain = true;
    for (unsigned char ch : text)
        if (ch >= 0x80 || ch < 0x20) plain = false;
    if (plain) return text;
    // 45 bytes give 60 base64 characters: each encoded word stays within 75 characters.
    constexpr std::size_t kMaxChunk = 45;
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t end = std::min(text.size(), i + kMaxChunk);
        // Back up to the start of a UTF-8 character.
        while (end < text.size() && end > i &&
               (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            --end;
        if (end == i) end = std::min(text.size(), i + kMaxChunk);
        if (!out.empty()) out += "\r\n ";
        out += "=?UTF-8?B?" + base64(text.substr(i, end - i)) + "?=";
        i = end;
    }
    return out;
}

void set_smtp_timeout_for_tests(double seconds) {
    g_timeout_s = seconds > 0 ? seconds : kDefaultTimeoutS;
}

std::pair<bool, std::string> send_ticket_via_smtp(const nlohmann::ordered_json& smtp_config,
                                                  const std::string& to_email,
                                                  const std::string& subject,
                                                  const std::string& body,
                                                  const std::vector<unsigned char>& png_bytes,
                                                  const std::string& filename) {
    try {
        const Json& cfg = smtp_config;
        Settings s;
        s.host = values::trim(values::as_text(values::field(cfg, "host")));
        if (s.host.empty()) return {false, "SMTP non configuré (hôte vide)."};
        const auto port = read_port(values::field(cfg, "port"));
        if (!port || *port < 1 || *port > 65535)
            return {false, "Port SMTP invalide : " + values::as_text(values::field(cfg, "port")) +
                               " (nombre entier entre 1 et 65535 attendu)."};
        s.port = *port;
        s.user = values::trim(values::as_text(values::field(cfg, "user")));
        s.password = values::as_text(values::field(cfg, "password"));
        s.from = values::trim(values::as_text(values::field(cfg, "from_email")));
        if (s.from.empty()) s.from = s.user;
        if (s.from.empty()) return {false, "Adresse expéditeur (from) manquante."};
        s.use_tls =
            cfg.is_object() && cfg.contains("use_tls") ? values::truthy(cfg["use_tls"]) : true;
        s.use_ssl =
            cfg.is_object() && cfg.contains("use_ssl") ? values::truthy(cfg["use_ssl"]) : false;
        const std::string to = values::trim(to_email);
        if (to.empty()) return {false, "Adresse destinataire vide."};
        if (has_control_chars(s.from)) return {false, "Adresse expéditeur invalide."};
        if (has_control_chars(to)) return {false, "Adresse destinataire invalide."};
        return perform_exchange(s, to, subject, body, png_bytes, filename);
    } catch (const std::exception& e) {
        return {false, e.what()};
    }
}
