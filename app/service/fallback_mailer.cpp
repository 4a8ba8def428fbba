#include "service/fallback_mailer.h"

#include <curl/curl.h>

#include <atomic>
#include <memory>

#include "core/json_fields.h"
#include "service/http.h"

namespace {

constexpr double DEFAULT_TIMEOUT_S = 30;
// The whole exchange, screenshot included, on the slowest uplink worth waiting for.
constexpr double WHOLE_EXCHANGE_S = 900;
std::atomic<double> g_timeout_s{DEFAULT_TIMEOUT_S};

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using Slist = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;
using Mime = std::unique_ptr<curl_mime, decltype(&curl_mime_free)>;
using Url = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

const char B64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(const std::string& in) {
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(in[i]) << 16) |
                           (static_cast<unsigned char>(in[i + 1]) << 8) |
                           static_cast<unsigned char>(in[i + 2]);
        out += {B64[v >> 18], B64[(v >> 12) & 63], B64[(v >> 6) & 63], B64[v & 63]};
    }
    if (const std::size_t rest = in.size() - i; rest > 0) {
        unsigned v = static_cast<unsigned char>(in[i]) << 16;
        if (rest == 2) v |= static_cast<unsigned char>(in[i + 1]) << 8;
        out += B64[v >> 18];
        out += B64[(v >> 12) & 63];
        out += rest == 2 ? B64[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// A header or envelope address must stay on one line: a line break would let outside
// configuration add headers or SMTP commands.
bool has_control_chars(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

// "Support <s@example.fr>", "\"SAV, Dupont\" <s@example.fr>" or a bare "s@example.fr". The
// envelope takes the bare address; the header keeps the display name.
struct Mailbox {
    std::string name;
    std::string address;
};

std::string unquote(const std::string& name) {
    if (name.size() < 2 || name.front() != '"' || name.back() != '"') return name;
    std::string out;
    for (std::size_t i = 1; i + 1 < name.size(); ++i) {
        if (name[i] == '\\' && i + 2 < name.size()) ++i;
        out += name[i];
    }
    return out;
}

std::optional<Mailbox> parse_mailbox(const std::string& text) {
    if (has_control_chars(text)) return std::nullopt;
    const std::string t = json_fields::trim(text);
    Mailbox box{"", t};
    if (!t.empty() && t.back() == '>') {
        const auto open = t.rfind('<');
        if (open == std::string::npos) return std::nullopt;
        const std::string name = json_fields::trim(t.substr(0, open));
        const bool quoted = name.size() >= 2 && name.front() == '"' && name.back() == '"';
        if (!quoted && name.find_first_of("<>\"") != std::string::npos) return std::nullopt;
        box.name = unquote(name);
        box.address = json_fields::trim(t.substr(open + 1, t.size() - open - 2));
    }
    if (box.address.empty() || box.address.find_first_of("<> \t\"") != std::string::npos)
        return std::nullopt;
    return box;
}

// The header form: an encoded display name when it is not plain ASCII, a quoted one when it
// holds characters that have a meaning in an address header.
std::string header_mailbox(const Mailbox& box) {
    if (box.name.empty()) return box.address;
    const std::string encoded = encode_mime_header(box.name);
    if (encoded != box.name) return encoded + " <" + box.address + ">";
    if (box.name.find_first_of("()<>[]:;@\\,.\"") == std::string::npos)
        return box.name + " <" + box.address + ">";
    std::string quoted = "\"";
    for (char c : box.name) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\" <" + box.address + ">";
}

// The SMTP client's failure in French; a refusal by the server names its reply code.
std::string failure_text(CURL* curl, CURLcode rc) {
    long reply = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply);
    const std::string code =
        reply >= 400 ? " (réponse du serveur : " + std::to_string(reply) + ")" : "";
    switch (rc) {
        case CURLE_LOGIN_DENIED:
            return "Identifiant ou mot de passe SMTP refusé par le serveur" + code + ".";
        case CURLE_SEND_ERROR:
        case CURLE_UPLOAD_FAILED:
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_REMOTE_ACCESS_DENIED:
            if (reply >= 400) return "Message refusé par le serveur SMTP" + code + ".";
            break;
        default:
            break;
    }
    return http::error_text(rc);
}

SmtpMessageHead message_head(const Mailbox& from, const Mailbox& to, const std::string& subject) {
    return {"<" + from.address + ">",
            "<" + to.address + ">",
            {"Subject: " + encode_mime_header(subject), "From: " + header_mailbox(from),
             "To: " + header_mailbox(to)}};
}

// One send: the server, the account and both mailboxes.
struct Settings {
    std::string host;
    long port = 587;
    std::string user;
    std::string password;
    Mailbox from;
    Mailbox to;
    bool use_tls = true;
    bool use_ssl = false;
};

// No SMTP reply ever came: the server was not reached (as opposed to a refusal).
bool never_answered(CURL* curl, CURLcode rc) {
    long reply = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply);
    switch (rc) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PROXY:
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
            return reply == 0;
        default:
            return false;
    }
}

Error invalid(std::string text) {
    return Error{ErrorKind::Invalid, std::move(text)};
}

// The settings of a send to `to_email`, or the French reason why it is refused before connecting.
Result<Settings> read_settings(const records::SmtpSettings& smtp, const std::string& to_email) {
    Settings s;
    s.host = smtp.host;
    if (s.host.empty()) return invalid("SMTP non configuré (hôte vide).");
    if (!smtp.port || *smtp.port < 1 || *smtp.port > 65535)
        return invalid("Port SMTP invalide : " + smtp.port_text +
                       " (nombre entier entre 1 et 65535 attendu).");
    s.port = *smtp.port;
    s.user = smtp.user;
    s.password = smtp.password;
    std::string from = smtp.from_email;
    if (from.empty()) from = s.user;
    if (from.empty()) return invalid("Adresse expéditeur (from) manquante.");
    s.use_tls = smtp.use_tls;
    s.use_ssl = smtp.use_ssl;
    const std::string recipient = json_fields::trim(to_email);
    if (recipient.empty()) return invalid("Adresse destinataire vide.");
    const auto from_box = parse_mailbox(from);
    if (!from_box) return invalid("Adresse expéditeur invalide.");
    const auto to_box = parse_mailbox(recipient);
    if (!to_box) return invalid("Adresse destinataire invalide.");
    s.from = *from_box;
    s.to = *to_box;
    return s;
}

// What a failed exchange was: the server never answered, it said no, or something else.
ErrorKind failure_kind(CURL* curl, CURLcode rc) {
    if (never_answered(curl, rc)) return ErrorKind::Unreachable;
    long reply = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply);
    return reply >= 400 ? ErrorKind::Refused : ErrorKind::Failed;
}

Status perform_exchange(const Settings& s, const std::string& subject, const std::string& body,
                        const std::vector<unsigned char>& png, const std::string& filename) {
    http::ensure_global_init();
    Easy curl(curl_easy_init(), curl_easy_cleanup);
    Url url(curl_url(), curl_url_cleanup);
    if (!curl || !url) return Error{ErrorKind::Failed, "Client SMTP indisponible."};

    const bool implicit_tls = s.use_ssl && s.port == 465;
    // The host goes through the URL parser so that no character of it can change the URL.
    if (curl_url_set(url.get(), CURLUPART_SCHEME, implicit_tls ? "smtps" : "smtp", 0) !=
            CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_HOST, s.host.c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_PORT, std::to_string(s.port).c_str(), 0) != CURLUE_OK)
        return invalid("Hôte SMTP invalide : " + s.host);
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_CURLU, url.get());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(
        c, CURLOPT_USE_SSL,
        implicit_tls ? CURLUSESSL_ALL : (s.use_tls ? CURLUSESSL_ALL : CURLUSESSL_NONE));
    http::apply_tls(c);
    const double limit_s = g_timeout_s.load();
    const long limit_ms = static_cast<long>(limit_s * 1000);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, limit_ms);
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, std::max(1L, limit_ms / 1000));
    // A stalled upload of the message is a step too.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, std::max(1L, limit_ms / 1000));
    // A slow but moving exchange goes on, up to a generous cap for the whole of it.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(WHOLE_EXCHANGE_S * 1000));
    // A fresh connection each time, closed at the end (QUIT).
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
    if (!s.user.empty()) {
        curl_easy_setopt(c, CURLOPT_USERNAME, s.user.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, s.password.c_str());
    }
    const SmtpMessageHead head = message_head(s.from, s.to, subject);
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, head.mail_from.c_str());
    Slist rcpt(curl_slist_append(nullptr, head.rcpt_to.c_str()), curl_slist_free_all);
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt.get());

    Slist headers(nullptr, curl_slist_free_all);
    for (const std::string& h : head.headers)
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

    const CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) return Error{failure_kind(c, rc), failure_text(c, rc)};
    return Done{};
}

}  // namespace

std::string encode_mime_header(const std::string& text) {
    bool plain = true;
    for (unsigned char ch : text)
        if (ch >= 0x7f || ch < 0x20) plain = false;  // DEL is a control character too
    // Text that looks like an encoded word would be decoded by the reader: encode it too.
    if (plain && text.find("=?") == std::string::npos) return text;
    // 45 bytes give 60 base64 characters: each encoded word stays within 75 characters.
    constexpr std::size_t MAX_CHUNK = 45;
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t end = std::min(text.size(), i + MAX_CHUNK);
        // Back up to the start of a UTF-8 character.
        while (end < text.size() && end > i &&
               (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            --end;
        if (end == i) end = std::min(text.size(), i + MAX_CHUNK);
        if (!out.empty()) out += "\r\n ";
        out += "=?UTF-8?B?" + base64(text.substr(i, end - i)) + "?=";
        i = end;
    }
    return out;
}

void set_smtp_timeout_for_tests(double seconds) {
    g_timeout_s = seconds > 0 ? seconds : DEFAULT_TIMEOUT_S;
}

Status send_ticket_via_smtp(const records::SmtpSettings& smtp_config, const std::string& to_email,
                            const std::string& subject, const std::string& body,
                            const std::vector<unsigned char>& png_bytes,
                            const std::string& filename) {
    try {
        const Result<Settings> settings = read_settings(smtp_config, to_email);
        if (!settings) return settings.error();
        return perform_exchange(*settings, subject, body, png_bytes, filename);
    } catch (const std::exception& e) {
        return Error{ErrorKind::Failed, e.what()};
    }
}

std::optional<SmtpMessageHead> smtp_message_head(const records::SmtpSettings& smtp_config,
                                                 const std::string& to_email,
                                                 const std::string& subject) {
    try {
        const Result<Settings> settings = read_settings(smtp_config, to_email);
        if (!settings) return std::nullopt;
        return message_head(settings->from, settings->to, subject);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}
