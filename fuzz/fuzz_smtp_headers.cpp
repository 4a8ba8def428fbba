// The head of a fallback e-mail: envelope and header lines built from the distributor's SMTP
// settings, the recipient and the subject. Input: the settings (JSON), the recipient and the
// subject, separated by lines "----". No line break nor other control character of any field
// reaches the envelope or a header (only the folding "\r\n " of an encoded header), and the
// subject decodes back to what was given.
#include <string>
#include <string_view>

#include "core/bounded_json.h"
#include "core/ini_reader.h"
#include "fuzz_support.h"
#include "service/fallback_mailer.h"

namespace {

bool has_control(std::string_view text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

// The header's value with its folds taken out; nullopt when a line break is not a fold.
std::optional<std::string> unfold(std::string_view header) {
    std::string out;
    for (std::size_t i = 0; i < header.size(); ++i) {
        if (header.compare(i, 3, "\r\n ") == 0) {
            out += '\n';  // marks a fold for the decoder below
            i += 2;
            continue;
        }
        if (header[i] == '\r' || header[i] == '\n') return std::nullopt;
        out += header[i];
    }
    return out;
}

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

std::optional<std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        for (int k = 0; k < 4; ++k) v[k] = text[i + k] == '=' ? 0 : base64_value(text[i + k]);
        if (v[0] < 0 || v[1] < 0 || v[2] < 0 || v[3] < 0) return std::nullopt;
        const unsigned n =
            unsigned(v[0]) << 18 | unsigned(v[1]) << 12 | unsigned(v[2]) << 6 | unsigned(v[3]);
        out += char(n >> 16);
        if (text[i + 2] != '=') out += char((n >> 8) & 0xff);
        if (text[i + 3] != '=') out += char(n & 0xff);
    }
    return out;
}

// What a mail reader shows for the subject header's value: each encoded word decoded. A subject
// in UTF-8 is never cut inside a character.
std::optional<std::string> decode_subject(std::string_view value, bool utf8) {
    if (value.rfind("=?UTF-8?B?", 0) != 0) return std::string(value);
    std::string out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = value.find('\n', start);
        std::string_view word = value.substr(start, end - start);
        if (word.rfind("=?UTF-8?B?", 0) != 0 || word.size() < 12 ||
            word.substr(word.size() - 2) != "?=")
            return std::nullopt;
        const auto bytes = base64_decode(word.substr(10, word.size() - 12));
        if (!bytes || (utf8 && !ini::is_valid_utf8(*bytes))) return std::nullopt;
        out += *bytes;
        if (end == std::string_view::npos) return out;
        start = end + 1;
    }
}

void check_address(const std::string& envelope) {
    if (envelope.size() < 3 || envelope.front() != '<' || envelope.back() != '>' ||
        envelope.find_first_of("<>", 1) != envelope.size() - 1 || has_control(envelope))
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parts = fuzz::parts(fuzz::as_text(data, size), 3);
    const bounded_json::Result settings =
        bounded_json::parse(parts[0], bounded_json::CLIENT_CONFIG);
    if (!settings.ok()) return 0;
    const auto head =
        smtp_message_head(records::parse_smtp_settings(settings.value), parts[1], parts[2]);
    if (!head) return 0;
    check_address(head->mail_from);
    check_address(head->rcpt_to);
    if (head->headers.size() != 3) __builtin_trap();
    for (const std::string& header : head->headers) {
        const auto value = unfold(header);
        if (!value || has_control(std::string_view(*value).substr(0, value->find('\n'))))
            __builtin_trap();
        for (std::size_t at = value->find('\n'); at != std::string::npos;
             at = value->find('\n', at + 1)) {
            const std::size_t next = value->find('\n', at + 1);
            if (has_control(std::string_view(*value).substr(at + 1, next - at - 1)))
                __builtin_trap();
        }
    }
    const std::string& subject = head->headers[0];
    if (subject.rfind("Subject: ", 0) != 0) __builtin_trap();
    const auto shown = decode_subject(*unfold(subject.substr(9)), ini::is_valid_utf8(parts[2]));
    if (!shown || *shown != parts[2]) __builtin_trap();
    return 0;
}
