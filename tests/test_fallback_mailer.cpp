/*
 * Sends tickets by SMTP to a local test server and compares the returned Status with what the
 * server recorded. The fixture's send() turns JSON settings into parsed ones and passes a fixed
 * subject and body to the sender, while of() picks the server's events by name, so a test can
 * follow a session from greeting to quit. Tests that expect a successful TLS session start the
 * server first, then trust its certificate through ScopedCa, then send. The time limit and the
 * extra CA are process-wide settings, put back when a test or scope ends. The header tests call
 * the encoding functions directly, with no server.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/fallback_mailer.h"
#include "service/http.h"
#include "support/local_http_server.h"
#include "support/programs.h"
#include "support/smtp_server.h"

using Json = nlohmann::ordered_json;
using test::SmtpServer;

namespace {

// The accents and long dashes are needed: they force the subject through the encoded-word path
// that the raw header checks look for.
const std::string SUBJECT = "[Velorin2 — mode dégradé] Panne imprimante — C123 — Zoé";
const std::string MAIL_BODY =
    "Bouton : Panne\nPrénom : Zoé\n\n--- Description ---\nL'écran reste noir.\n";

// Gives 264 bytes: the 8-byte PNG signature, then 0 to 255. 264 is a multiple of 3, so its base64
// form has no padding.
std::vector<unsigned char> sample_png() {
    // A real 1x1 PNG followed by every byte value, so the attachment round trip sees them all.
    std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    for (int i = 0; i < 256; ++i) png.push_back(static_cast<unsigned char>(i));
    return png;
}

// Standard base64 written out here, so the expected payloads do not come from the program's own
// encoder. Three bytes make one 24-bit number cut into four 6-bit indexes: "Man" is 0x4D616E and
// gives "TWFu".
std::string b64(const std::vector<unsigned char>& bytes) {
    static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // The test is written as i + 2 < size because size is unsigned: size - 2 would wrap around for
    // an empty or one-byte input.
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
        out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], t[v & 63]};
    }
    // One byte left over fills 8 of the 12 bits of two characters, and two "=" complete the group:
    // the byte 0x01 gives indexes 0 and 16, so "AQ==". With nothing left over, neither branch
    // runs.
    if (bytes.size() - i == 1) {
        unsigned v = bytes[i] << 16;
        out += {t[v >> 18], t[(v >> 12) & 63], '=', '='};
    } else if (bytes.size() - i == 2) {
        unsigned v = bytes[i] << 16 | bytes[i + 1] << 8;
        out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], '='};
    }
    return out;
}

// The SMTP sender trusts what every other request of the program trusts.
class ScopedCa {
  public:
    // The CA file is global to the program's requests, so it must be set before the send. The
    // destructor does not bring back an earlier value, so nesting two of these would drop the
    // outer one's file.
    explicit ScopedCa(const std::string& file) { http::set_extra_ca_file(file); }
    ~ScopedCa() { http::set_extra_ca_file(""); }
};

class FallbackMailer : public ::testing::Test {
  protected:
    // Bounds the wait of a test whose server stops answering. TearDown also runs after a failed
    // ASSERT, so the override does not reach the next test.
    void SetUp() override { set_smtp_timeout_for_tests(5); }
    void TearDown() override { set_smtp_timeout_for_tests(0); }

    // The settings go through the real parser, so trimming, defaults and wrong types in the JSON
    // are tested along with the sending. Passing {} for png means a message with no attachment.
    static Status send(const Json& cfg, const std::string& to = "support@example.test",
                       const std::vector<unsigned char>& png = sample_png()) {
        return send_ticket_via_smtp(records::parse_smtp_settings(cfg), to, SUBJECT, MAIL_BODY, png);
    }

    // Keeps the order in which the server logged the events. Dumping and parsing again converts an
    // event to this file's ordered Json type.
    static std::vector<Json> of(const SmtpServer& srv, const std::string& name) {
        std::vector<Json> out;
        for (const auto& e : srv.events())
            if (e.value("event", "") == name) out.push_back(Json::parse(e.dump()));
        return out;
    }
};

}  // namespace

// No server is started here: a refusal must come from the settings alone, with the Invalid kind.
// The order is host, then sender, then recipient, and the first missing one gives the text.
TEST_F(FallbackMailer, ChecksRunInOrderBeforeAnyConnection) {
    struct Case {
        Json cfg;
        std::string to;
        std::string expected;
    };
    // The first row lacks all three values and expects the host text; the third lacks sender and
    // recipient and expects the sender text. Values made of spaces count as empty, and null
    // settings act like an empty object.
    const std::vector<Case> cases = {
        {Json::object(), "", "SMTP non configuré (hôte vide)."},
        {{{"host", "  "}, {"user", "u"}}, "a@b", "SMTP non configuré (hôte vide)."},
        {{{"host", "127.0.0.1"}}, "", "Adresse expéditeur (from) manquante."},
        {{{"host", "127.0.0.1"}, {"user", "  "}, {"from_email", ""}},
         "a@b",
         "Adresse expéditeur (from) manquante."},
        {{{"host", "127.0.0.1"}, {"from_email", "x@y"}}, "   ", "Adresse destinataire vide."},
        {nullptr, "a@b", "SMTP non configuré (hôte vide)."},
    };
    for (const auto& c : cases) {
        const Status sent = send(c.cfg, c.to);
        ASSERT_FALSE(sent) << c.cfg.dump();
        EXPECT_EQ(sent.error().kind, ErrorKind::Invalid) << c.cfg.dump();
        EXPECT_EQ(sent.error().text, c.expected) << c.cfg.dump();
    }
}

TEST_F(FallbackMailer, NonIntegerPortIsAFailedSendWithAClearText) {
    // A word, digits broken by a space, a good number wrapped in an array, and a number above the
    // 65535 limit of TCP ports. A bad port must end in an error text, not in an exception or a
    // default port.
    for (const Json& port : {Json("abc"), Json("58 7"), Json::array({587}), Json(70000)}) {
        const Status sent = send({{"host", "127.0.0.1"}, {"port", port}, {"from_email", "a@b"}});
        EXPECT_FALSE(sent) << port.dump();
        EXPECT_NE(sent.error_text().find("Port SMTP invalide"), std::string::npos)
            << sent.error_text();
    }
}

TEST_F(FallbackMailer, PlainExchangeDeliversTheWholeMessage) {
    SmtpServer srv(SmtpServer::Options{});
    ASSERT_TRUE(srv.started()) << srv.error();
    // The spaces around both addresses must be gone by the time they reach the server. The
    // password comes without a user, which must not start a login.
    const Status sent = send({{"host", "127.0.0.1"},
                              {"port", srv.port()},
                              {"use_tls", false},
                              {"from_email", " velorin@dist.test "},
                              {"password", "secret"}},
                             " support@example.test ");
    ASSERT_TRUE(sent) << sent.error_text();
    // The server logs on its own side of the connection, so the full event list is compared after
    // its last entry has arrived.
    ASSERT_TRUE(srv.wait_for_event("quit"));
    // The exact list also proves what did not happen: no second greeting after a TLS upgrade and
    // no auth, despite the password.
    EXPECT_EQ(srv.event_names(),
              (std::vector<std::string>{"ehlo", "mail", "rcpt", "data", "quit"}));
    auto mail = of(srv, "mail").at(0);
    EXPECT_EQ(mail["address"], "velorin@dist.test");
    EXPECT_FALSE(mail["tls"].get<bool>());
    EXPECT_EQ(of(srv, "data").at(0)["rcpt"], Json::array({"support@example.test"}));

    const auto msgs = srv.parsed_messages();
    ASSERT_EQ(msgs.size(), 1u);
    const auto& m = msgs[0];
    EXPECT_EQ(m["content_type"], "multipart/mixed");
    EXPECT_EQ(m["subject"], SUBJECT);
    // Two checks on one header: the decoded subject equals the typed one, and the raw form really
    // used a base64 encoded word.
    EXPECT_NE(m["raw_subject"].get<std::string>().find("=?UTF-8?B?"), std::string::npos);
    EXPECT_EQ(m["from"], "velorin@dist.test");
    EXPECT_EQ(m["to"], "support@example.test");
    // Our own headers are Subject, From and To; the rest is the MIME structure itself.
    for (const auto& name : m["header_names"]) {
        const std::string n = name;
        // Both spellings of the MIME version header are accepted, as header names are
        // case-insensitive. Another name, such as one slipped in through a field, fails the test.
        EXPECT_TRUE(n == "Subject" || n == "From" || n == "To" || n == "Content-Type" ||
                    n == "Mime-Version" || n == "MIME-Version")
            << n;
    }
    ASSERT_EQ(m["parts"].size(), 2u);
    const auto& text = m["parts"][0];
    EXPECT_EQ(text["content_type"], "text/plain");
    EXPECT_EQ(text["charset"], "utf-8");
    EXPECT_EQ(text["transfer_encoding"], "base64");
    // Comparing base64 forms compares the exact UTF-8 bytes, so a changed line ending or charset
    // would show. The braces build a byte vector from the string's iterator range.
    EXPECT_EQ(text["payload_b64"], b64({MAIL_BODY.begin(), MAIL_BODY.end()}));
    const auto& att = m["parts"][1];
    EXPECT_EQ(att["content_type"], "application/png");
    EXPECT_EQ(att["transfer_encoding"], "base64");
    EXPECT_EQ(att["disposition"], "attachment");
    EXPECT_EQ(att["filename"], "capture_ecran.png");
    EXPECT_EQ(att["payload_b64"], b64(sample_png()));
}

TEST_F(FallbackMailer, WithoutPngOnlyTheTextPartIsSent) {
    SmtpServer srv(SmtpServer::Options{});
    ASSERT_TRUE(srv.started()) << srv.error();
    // The port is given as a string of digits and must still work. The null use_tls matters too: a
    // missing key turns STARTTLS on, which this plain server does not offer, while an explicit
    // null turns it off.
    const Status sent = send({{"host", "127.0.0.1"},
                              {"port", std::to_string(srv.port())},
                              {"use_tls", nullptr},
                              {"from_email", "a@dist.test"}},
                             "support@example.test", {});
    ASSERT_TRUE(sent) << sent.error_text();
    const auto msgs = srv.parsed_messages();
    ASSERT_EQ(msgs.size(), 1u);
    ASSERT_EQ(msgs[0]["parts"].size(), 1u);
    EXPECT_EQ(msgs[0]["parts"][0]["content_type"], "text/plain");
}

// With no from_email, the user name serves as sender in both the envelope and the From header. The
// user is trimmed but the password is not: the server expects " p w " with its spaces.
TEST_F(FallbackMailer, UserAloneGivesStartTlsLoginAndUserAsSender) {
    SmtpServer srv(SmtpServer::Options::with_mode(SmtpServer::Mode::StartTls)
                       .login("agent@dist.test", " p w "));
    ASSERT_TRUE(srv.started()) << srv.error();
    // The certificate path comes from the running server, so this follows its start, and it must
    // come before the send that checks the certificate.
    ScopedCa ca(srv.cert_file());
    // Only host and user (plus the test port): STARTTLS is on by default.
    const Status sent = send({{"host", "127.0.0.1"},
                              {"port", srv.port()},
                              {"user", " agent@dist.test "},
                              {"password", " p w "}});
    ASSERT_TRUE(sent) << sent.error_text();
    ASSERT_TRUE(srv.wait_for_event("quit"));
    const auto ehlo = of(srv, "ehlo");
    // STARTTLS makes the client greet twice, once in clear and once more inside the encrypted
    // session, since what the server said before the upgrade no longer counts.
    ASSERT_EQ(ehlo.size(), 2u);
    EXPECT_FALSE(ehlo[0]["tls"].get<bool>());
    EXPECT_TRUE(ehlo[1]["tls"].get<bool>());
    const auto auth = of(srv, "auth");
    ASSERT_EQ(auth.size(), 1u);
    EXPECT_TRUE(auth[0]["ok"].get<bool>());
    // The login must come after the upgrade, so the password does not travel in clear.
    EXPECT_TRUE(auth[0]["tls"].get<bool>());
    EXPECT_EQ(of(srv, "mail").at(0)["address"], "agent@dist.test");
    EXPECT_EQ(srv.parsed_messages().at(0)["from"], "agent@dist.test");
}

// use_ssl asks for TLS from the first byte just on port 465. On this other port the first greeting
// is in clear, which shows that the session was upgraded by STARTTLS.
TEST_F(FallbackMailer, UseSslWithAnotherPortIsHandledAsStartTls) {
    SmtpServer srv(SmtpServer::Options::with_mode(SmtpServer::Mode::StartTls));
    ASSERT_TRUE(srv.started()) << srv.error();
    ScopedCa ca(srv.cert_file());
    // The host is a name here and an IP address in the other TLS tests, so the server's default
    // certificate has to match both.
    const Status sent = send({{"host", "localhost"},
                              {"port", srv.port()},
                              {"use_ssl", true},
                              {"use_tls", true},
                              {"from_email", "a@dist.test"}});
    ASSERT_TRUE(sent) << sent.error_text();
    const auto ehlo = of(srv, "ehlo");
    ASSERT_EQ(ehlo.size(), 2u);
    EXPECT_FALSE(ehlo[0]["tls"].get<bool>());
}

// With both TLS options off, the login still takes place and the auth event is in clear. The
// sender comes from from_email, although a user is given.
TEST_F(FallbackMailer, PlainLoginWhenNoTlsIsAsked) {
    SmtpServer srv(SmtpServer::Options().login("agent", "pw"));
    ASSERT_TRUE(srv.started()) << srv.error();
    const Status sent = send({{"host", "127.0.0.1"},
                              {"port", srv.port()},
                              {"use_tls", false},
                              {"use_ssl", false},
                              {"user", "agent"},
                              {"password", "pw"},
                              {"from_email", "a@dist.test"}});
    ASSERT_TRUE(sent) << sent.error_text();
    const auto auth = of(srv, "auth");
    ASSERT_EQ(auth.size(), 1u);
    EXPECT_FALSE(auth[0]["tls"].get<bool>());
}

// A user made of spaces is trimmed to nothing, and that alone decides against a login. This server
// offers one without requiring it, so the message is still accepted.
TEST_F(FallbackMailer, EmptyUserMeansNoLoginWhateverThePassword) {
    SmtpServer srv(SmtpServer::Options().login("agent", "pw"));
    ASSERT_TRUE(srv.started()) << srv.error();
    const Status sent = send({{"host", "127.0.0.1"},
                              {"port", srv.port()},
                              {"use_tls", false},
                              {"user", "   "},
                              {"password", "pw"},
                              {"from_email", "a@dist.test"}});
    ASSERT_TRUE(sent) << sent.error_text();
    EXPECT_TRUE(of(srv, "auth").empty());
}

// With use_tls absent, STARTTLS is required. If the server does not offer it, the send must stop
// rather than go on in clear.
TEST_F(FallbackMailer, StartTlsAskedButNotOfferedFails) {
    SmtpServer srv(SmtpServer::Options{});
    ASSERT_TRUE(srv.started()) << srv.error();
    const Status sent =
        send({{"host", "127.0.0.1"}, {"port", srv.port()}, {"from_email", "a@dist.test"}});
    EXPECT_FALSE(sent);
    EXPECT_FALSE(sent.error_text().empty());
    // No mail event means that the session stopped before the sender's address was given, so no
    // part of the ticket left in clear.
    EXPECT_TRUE(of(srv, "mail").empty());
}

TEST_F(FallbackMailer, CertificateIsVerified) {
    {  // Not trusted: no extra CA.
        SmtpServer srv(SmtpServer::Options::with_mode(SmtpServer::Mode::StartTls));
        ASSERT_TRUE(srv.started()) << srv.error();
        ScopedCa ca("");
        const Status sent =
            send({{"host", "127.0.0.1"}, {"port", srv.port()}, {"from_email", "a@dist.test"}});
        EXPECT_FALSE(sent);
        EXPECT_FALSE(sent.error_text().empty());
        EXPECT_TRUE(of(srv, "mail").empty());
    }
    {  // Trusted, but issued for another host name.
        // The certificate chain is trusted this time, but the certificate names mail.other.test
        // while the client connects to 127.0.0.1. Trust in the issuer must not replace the check
        // of the host.
        SmtpServer srv(SmtpServer::Options::with_mode(SmtpServer::Mode::StartTls)
                           .cert_for("DNS:mail.other.test"));
        ASSERT_TRUE(srv.started()) << srv.error();
        ScopedCa ca(srv.cert_file());
        const Status sent =
            send({{"host", "127.0.0.1"}, {"port", srv.port()}, {"from_email", "a@dist.test"}});
        EXPECT_FALSE(sent);
        EXPECT_TRUE(of(srv, "mail").empty());
    }
}

TEST_F(FallbackMailer, RefusalsAreReportedWithoutLeakingThePassword) {
    SmtpServer srv(SmtpServer::Options().login("agent", "right").refusing("nobody@example.test"));
    ASSERT_TRUE(srv.started()) << srv.error();
    const Json base = {{"host", "127.0.0.1"},
                       {"port", srv.port()},
                       {"use_tls", false},
                       {"from_email", "a@dist.test"}};
    {
        // Works on a copy, so the second block still sends with no user and reaches the recipient
        // step without a login.
        Json cfg = base;
        cfg["user"] = "agent";
        cfg["password"] = "wrong-secret";
        const Status sent = send(cfg);
        EXPECT_FALSE(sent);
        EXPECT_FALSE(sent.error_text().empty());
        // The error must give a reason without repeating the password that was tried.
        EXPECT_EQ(sent.error_text().find("wrong-secret"), std::string::npos);
    }
    {
        // The server accepts the sender and turns down this recipient, so the failure comes later
        // in the session than the login failure above.
        const Status sent = send(base, "nobody@example.test");
        EXPECT_FALSE(sent);
        EXPECT_FALSE(sent.error_text().empty());
        // A refusal inside the session still ends it politely.
        EXPECT_TRUE(srv.wait_for_event("quit"));
    }
    // Covers both sends: one stopped at the login, the other at the recipient, so no message was
    // stored.
    EXPECT_TRUE(srv.messages().empty());
}

TEST_F(FallbackMailer, ImplicitTlsOnPort465) {
    // A missing test server program is a failure, while a port that cannot be opened just skips
    // the test: ports below 1024 often need special rights. Checking the program first keeps the
    // two causes apart.
    ASSERT_TRUE(test::program_available("python3:aiosmtpd"));
    SmtpServer srv(SmtpServer::Options::with_mode(SmtpServer::Mode::ImplicitTls).on_port(465));
    if (!srv.started()) GTEST_SKIP() << "cannot listen on 127.0.0.1:465 here: " << srv.error();
    ScopedCa ca(srv.cert_file());
    const Status sent = send(
        {{"host", "127.0.0.1"}, {"port", 465}, {"use_ssl", true}, {"from_email", "a@dist.test"}});
    ASSERT_TRUE(sent) << sent.error_text();
    const auto ehlo = of(srv, "ehlo");
    // A single greeting, already encrypted, is the sign of implicit TLS; STARTTLS would have
    // logged two.
    ASSERT_EQ(ehlo.size(), 1u);
    EXPECT_TRUE(ehlo[0]["tls"].get<bool>());
    EXPECT_EQ(srv.parsed_messages().at(0)["subject"], SUBJECT);
}

TEST_F(FallbackMailer, SilentServerAndClosedPortEndAsFailures) {
    // Shortens the fixture's limit of 5, since this test really waits until it runs out. TearDown
    // still resets it.
    set_smtp_timeout_for_tests(1);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, which lets the system choose a free one;
    // getsockname then tells which.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The system completes connections for a listening socket even if accept is not called. The
    // client therefore connects and then waits for a greeting that does not come.
    ASSERT_EQ(::listen(fd, 4), 0);
    // Goes in as the size of the buffer and comes out as the size written, so it must be set
    // before the call.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    const int port = ntohs(addr.sin_port);
    // Listening but never greeting: the step time limit ends the wait.
    const Status sent =
        send({{"host", "127.0.0.1"}, {"port", port}, {"from_email", "a@dist.test"}});
    ASSERT_FALSE(sent);
    // Silence after a successful connection counts as unreachable, the same kind as a refused
    // connection below.
    EXPECT_TRUE(sent.unreachable()) << "the server never answered";
    EXPECT_FALSE(sent.error().text.empty());
    ::close(fd);
    // Nothing listens any more: connection refused.
    const Status again =
        send({{"host", "127.0.0.1"}, {"port", port}, {"from_email", "a@dist.test"}});
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.unreachable());
    EXPECT_FALSE(again.error().text.empty());
}

TEST(MimeHeader, EncodedWordsKeepCharactersWhole) {
    // Plain ASCII text passes through unchanged, with no encoded word around it.
    EXPECT_EQ(encode_mime_header("plain ascii"), "plain ascii");
    // Typed text that looks like an encoded word reaches the reader as typed, not decoded.
    EXPECT_EQ(encode_mime_header("=?UTF-8?B?dGVzdA==?="),
              "=?UTF-8?B?PT9VVEYtOD9CP2RHVnpkQT09Pz0=?=");
    // 40 letters, six two-byte accents, a three-byte dash and four more characters make 59 bytes.
    // A 75-character word has 63 left after its 12 delimiter characters, so at most 60 of base64,
    // or 45 bytes: the text needs at least two words.
    const std::string long_text(40, 'a');
    const std::string enc = encode_mime_header(long_text + "éééééé — ok");
    // Every encoded word stays within 75 characters.
    std::size_t pos = 0;
    while ((pos = enc.find("=?UTF-8?B?", pos)) != std::string::npos) {
        // Starts after the 10 characters of the opening mark, so the search looks for the end of
        // this word. The length checked below adds the 2 characters of the closing mark.
        const std::size_t end = enc.find("?=", pos + 10);
        ASSERT_NE(end, std::string::npos);
        EXPECT_LE(end + 2 - pos, 75u);
        pos = end;
    }
    // The words must be separated by a folded line, a line break followed by a space.
    EXPECT_NE(enc.find("\r\n "), std::string::npos);
}

// What the settings, the recipient or the subject hold never adds a header or an SMTP command: no
// line break but the folding of an encoded header, no other control byte.
TEST(MimeHeader, NoFieldPutsALineBreakOrAControlByteInTheHead) {
    // Removes the line break of a fold but keeps its space, then rejects the control bytes that
    // remain. "a\r\n b" becomes "a b" and passes; "a\r\nBcc" has no space after the break, so it
    // stays and fails. Taking unsigned char keeps UTF-8 bytes from comparing as negative values
    // below 0x20.
    const auto clean = [](std::string text) {
        for (std::size_t at; (at = text.find("\r\n ")) != std::string::npos;) text.erase(at, 2);
        return std::none_of(text.begin(), text.end(),
                            [](unsigned char c) { return c < 0x20 || c == 0x7f; });
    };
    // A control character in the subject does not refuse the message: the head must still be
    // built, with the character neutralised. The accented rows produce long folded headers, and
    // the last has a comma that needs its quotes.
    struct Case {
        const char* from;
        const char* subject;
    } cases[] = {
        {"sav@dist.test", "Demande\r\nBcc: x@evil.test"},
        {"sav@dist.test", "Demande\nBcc: x@evil.test"},
        {"sav@dist.test", "tab\there, DEL\x7f here"},
        {"Équipe Support <sav@dist.test>",
         "Écran noir — poste comptabilité, client C42, prénom Hélène"},
        {"\"SAV, Dupont\" <sav@dist.test>", "plain"},
    };
    for (const auto& c : cases) {
        const auto head = smtp_message_head(
            records::parse_smtp_settings({{"host", "smtp.dist.test"}, {"from_email", c.from}}),
            "tech@dist.test", c.subject);
        ASSERT_TRUE(head) << c.subject;
        // These two values go into the SMTP commands themselves, where a line break would start
        // another command.
        EXPECT_TRUE(clean(head->mail_from) && clean(head->rcpt_to)) << c.from;
        for (const std::string& header : head->headers) EXPECT_TRUE(clean(header)) << header;
    }
    // A line break in an address refuses the send before any connection.
    EXPECT_FALSE(smtp_message_head(
        records::parse_smtp_settings({{"host", "h"}, {"from_email", "a@b.test\r\nRCPT TO:<x@y>"}}),
        "t@b.test", "s"));
    // The same rule on the recipient's side, with the break in the display name rather than inside
    // the angle brackets.
    EXPECT_FALSE(
        smtp_message_head(records::parse_smtp_settings({{"host", "h"}, {"from_email", "a@b.test"}}),
                          "Nom\r\nBcc: x@y <t@b.test>", "s"));
}

namespace {

// Reads unsigned bytes, because a plain char may be signed and would then not reach 0x80. An empty
// string passes.
bool ascii_only(const std::string& s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

}  // namespace

TEST_F(FallbackMailer, DisplayNamesStayInTheHeadersAndLeaveTheEnvelope) {
    struct Case {
        std::string from;
        std::string to;
        std::string envelope_from;
        std::string envelope_to;
        std::string header_from;  // as a mail reader shows it
        std::string header_to;
    } cases[] = {
        {"Support <support@dist.test>", "Service Après-Vente <sav@example.test>",
         "support@dist.test", "sav@example.test", "Support <support@dist.test>",
         "Service Après-Vente <sav@example.test>"},
        {"Sécurité Informatique Élodie <secu@dist.test>", " sav@example.test ", "secu@dist.test",
         "sav@example.test", "Sécurité Informatique Élodie <secu@dist.test>", "sav@example.test"},
        {"\"SAV, Dupont\" <sav@dist.test>", "<helpdesk@example.test>", "sav@dist.test",
         "helpdesk@example.test", "\"SAV, Dupont\" <sav@dist.test>", "helpdesk@example.test"},
    };
    for (const auto& c : cases) {
        // A new server for each case, so that at(0) below reads the events of this send and not
        // those of an earlier one.
        SmtpServer srv(SmtpServer::Options{});
        ASSERT_TRUE(srv.started()) << srv.error();
        const Status sent = send({{"host", "127.0.0.1"},
                                  {"port", srv.port()},
                                  {"use_tls", false},
                                  {"from_email", c.from}},
                                 c.to);
        ASSERT_TRUE(sent) << c.from << " / " << c.to << ": " << sent.error_text();
        ASSERT_TRUE(srv.wait_for_event("quit"));
        EXPECT_EQ(of(srv, "mail").at(0)["address"], c.envelope_from);
        EXPECT_EQ(of(srv, "rcpt").at(0)["address"], c.envelope_to);
        const Json msg = Json::parse(srv.parsed_messages().at(0).dump());
        EXPECT_EQ(msg["from"], c.header_from);
        EXPECT_EQ(msg["to"], c.header_to);
        EXPECT_EQ(msg["subject"], SUBJECT);
        // Accents travel as encoded words: the raw headers are plain ASCII.
        for (const char* raw : {"raw_from", "raw_to", "raw_subject"})
            EXPECT_TRUE(ascii_only(msg[raw].get<std::string>())) << raw << ": " << msg[raw];
    }
}

// The port is closed, so an attempt to connect would end as Unreachable. Getting Invalid proves
// that the address was checked first.
TEST_F(FallbackMailer, MalformedAddressesAreRefusedBeforeConnecting) {
    const Json cfg = {
        {"host", "127.0.0.1"}, {"port", test::closed_port()}, {"from_email", "a@dist.test"}};
    // Empty brackets, a bracket left open, a name with no brackets around the address, and two
    // addresses in one field.
    for (const char* to : {"Support <>", "Support <a@b", "Support a@b", "<a@b> <c@d>"}) {
        const Status sent = send(cfg, to);
        ASSERT_FALSE(sent) << to;
        EXPECT_EQ(sent.error().kind, ErrorKind::Invalid) << to;
        EXPECT_EQ(sent.error().text, "Adresse destinataire invalide.") << to;
    }
    Json bad_from = cfg;
    bad_from["from_email"] = "Support <>";
    // The default recipient is valid, so the text must name the sender as the bad address.
    EXPECT_EQ(send(bad_from).error_text(), "Adresse expéditeur invalide.");
}

// Checks the exact texts and the kind behind them: Refused when the server said no, Unreachable
// when there was no connection, Failed when the program itself stopped. The server's code is part
// of the text for refusals, 535 for the login and 550 for the recipient.
TEST_F(FallbackMailer, FailuresAreReportedInFrench) {
    SmtpServer login(SmtpServer::Options().login("agent", "right").refusing("nobody@example.test"));
    ASSERT_TRUE(login.started()) << login.error();
    // No ScopedCa is set for this server, so its certificate stays unknown to the client and the
    // last case fails at the TLS step.
    SmtpServer tls(SmtpServer::Options::with_mode(SmtpServer::Mode::StartTls));
    ASSERT_TRUE(tls.started()) << tls.error();
    const Json plain = {{"host", "127.0.0.1"},
                        {"port", login.port()},
                        {"use_tls", false},
                        {"from_email", "a@dist.test"}};
    Json wrong_password = plain;
    wrong_password["user"] = "agent";
    wrong_password["password"] = "wrong";
    struct Case {
        Json cfg;
        std::string to;
        ErrorKind kind;
        std::string expected;
    } cases[] = {
        {wrong_password, "support@example.test", ErrorKind::Refused,
         "Identifiant ou mot de passe SMTP refusé par le serveur (réponse du serveur : 535)."},
        {plain, "nobody@example.test", ErrorKind::Refused,
         "Message refusé par le serveur SMTP (réponse du serveur : 550)."},
        {{{"host", "127.0.0.1"}, {"port", test::closed_port()}, {"from_email", "a@dist.test"}},
         "support@example.test",
         ErrorKind::Unreachable,
         "Connexion au serveur impossible."},
        // The server answered; the program refused its certificate.
        {{{"host", "127.0.0.1"}, {"port", tls.port()}, {"from_email", "a@dist.test"}},
         "support@example.test",
         ErrorKind::Failed,
         "Certificat du serveur non reconnu (vérification TLS échouée)."},
    };
    for (const auto& c : cases) {
        const Status sent = send(c.cfg, c.to);
        ASSERT_FALSE(sent) << c.cfg.dump();
        EXPECT_EQ(sent.error().kind, c.kind) << c.expected;
        EXPECT_EQ(sent.error().text, c.expected) << c.cfg.dump();
    }
}
