#pragma once
// Degraded mode: one request sent as an e-mail over the distributor's own SMTP server when the
// service does not take it. Stateless; runs on the caller's thread and blocks it for the exchange.
#include <optional>
#include <string>
#include <vector>

#include "core/records.h"
#include "core/result.h"

// Sends one message (text part + optional PNG attachment). Done when the server accepted it;
// otherwise the French or SMTP-client reason: Invalid when the settings or addresses refuse the
// send before connecting, Unreachable when the server never answered (no connection, DNS, TLS
// handshake, time-out, proxy), Refused when it answered with a refusal, Failed otherwise.
// Never throws.
Status send_ticket_via_smtp(const records::SmtpSettings& smtp_config, const std::string& to_email,
                            const std::string& subject, const std::string& body,
                            const std::vector<unsigned char>& png_bytes = {},
                            const std::string& filename = "capture_ecran.png");

// What a send puts on the wire besides the body: the envelope addresses ("<a@b>") and the header
// lines, each one line except for the folding of an encoded header ("\r\n ").
struct SmtpMessageHead {
    std::string mail_from;
    std::string rcpt_to;
    std::vector<std::string> headers;
};
// The head of the message a send would make; nullopt where the send is refused before connecting.
// Never throws.
std::optional<SmtpMessageHead> smtp_message_head(const records::SmtpSettings& smtp_config,
                                                 const std::string& to_email,
                                                 const std::string& subject);

// RFC 2047 form of a header value: ASCII text unchanged, otherwise UTF-8 base64 encoded words
// (never splitting a character), folded onto continuation lines.
std::string encode_mime_header(const std::string& text);

// Tests shorten the connection/step time limit (seconds); 0 restores the default of 30 s.
void set_smtp_timeout_for_tests(double seconds);
