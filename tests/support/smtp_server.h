#pragma once
// Launches tests/support/smtp_server.py (a real aiosmtpd server) on loopback for one test.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"

class QProcess;

namespace test {

class SmtpServer {
  public:
    enum class Mode { Plain, StartTls, ImplicitTls };
    struct Options {
        Mode mode = Mode::Plain;
        int port = 0;      // 0: a free port
        std::string user;  // AUTH offered when set
        std::string password;
        std::string refuse_rcpt;                                // this recipient gets 550
        std::string cert_names = "DNS:localhost,IP:127.0.0.1";  // subjectAltName of the cert

        static Options with_mode(Mode m) {
            Options o;
            o.mode = m;
            return o;
        }
        Options& on_port(int p) {
            port = p;
            return *this;
        }
        Options& login(std::string u, std::string p) {
            user = std::move(u);
            password = std::move(p);
            return *this;
        }
        Options& refusing(std::string rcpt) {
            refuse_rcpt = std::move(rcpt);
            return *this;
        }
        Options& cert_for(std::string names) {
            cert_names = std::move(names);
            return *this;
        }
    };

    explicit SmtpServer(Options options);
    ~SmtpServer();
    SmtpServer(const SmtpServer&) = delete;
    SmtpServer& operator=(const SmtpServer&) = delete;

    bool started() const { return port_ > 0; }
    const std::string& error() const { return error_; }
    int port() const { return port_; }
    // The distributor's fallback_smtp record that sends through this server without TLS.
    nlohmann::ordered_json plain_settings() const {
        return {{"host", "127.0.0.1"},
                {"port", port_},
                {"use_tls", false},
                {"from_email", "velorin@dist.test"}};
    }
    // The self-signed certificate that the server presents (empty in plain mode).
    std::string cert_file() const;
    // JSON lines written by the server: {"event": "ehlo"|"auth"|"mail"|"rcpt"|"data"|"quit", ...}
    std::vector<nlohmann::json> events() const;
    std::vector<std::string> event_names() const;
    // Waits (bounded) until an event of that name was logged.
    bool wait_for_event(const std::string& name, int timeout_ms = 3000) const;
    // Raw messages received, in order.
    std::vector<std::string> messages() const;
    // The same messages as Python's e-mail parser reads them: header_names, subject (decoded),
    // raw_subject, from, to (decoded), raw_from, raw_to, content_type, parts[{content_type,
    // charset, transfer_encoding, disposition, filename, payload_b64 (decoded payload, base64
    // again)}].
    std::vector<nlohmann::json> parsed_messages() const;

  private:
    bool make_certificate(const std::string& names);

    Options options_;
    TempDir dir_;
    std::unique_ptr<QProcess> process_;
    int port_ = 0;
    std::string error_;
};

}  // namespace test
