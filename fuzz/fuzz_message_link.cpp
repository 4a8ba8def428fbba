// Links of distributor messages: the whole input as a link, and the input as a message answer
// whose links are opened, as the banner and the dialog do. What would reach the browser is read
// back independently from its encoded text: "http" or "https", "://", then a host, or nothing at
// all.
#include <QUrl>

#include <optional>
#include <string>
#include <string_view>

#include "core/bounded_json.h"
#include "core/json_fields.h"
#include "fuzz_support.h"
#include "ui/ticket/message_link.h"

namespace {

std::optional<std::string> g_opened;

bool lower_ascii_equal(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if ((c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) != lower[i]) return false;
    }
    return true;
}

// The host of an encoded absolute URL: between "://" (and any "user@") and the port or path.
bool is_web_link_with_host(std::string_view encoded) {
    const auto sep = encoded.find("://");
    if (sep == std::string_view::npos) return false;
    if (!lower_ascii_equal(encoded.substr(0, sep), "http") &&
        !lower_ascii_equal(encoded.substr(0, sep), "https"))
        return false;
    std::string_view authority = encoded.substr(sep + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    std::string_view host = authority;
    if (!host.empty() && host.front() == '[') {
        host = host.substr(0, host.find(']') + 1);
        return host.size() > 2 && host.back() == ']';
    }
    host = host.substr(0, host.find(':'));
    return !host.empty();
}

// Bytes a browser or shell would read as the end of the address or as a second argument.
bool has_blank_or_control(std::string_view encoded) {
    for (unsigned char c : encoded)
        if (c <= 0x20 || c >= 0x7f) return true;
    return false;
}

void open(const std::string& text) {
    g_opened.reset();
    const bool opened = open_message_link(text);
    if (opened != g_opened.has_value()) __builtin_trap();
    if (!g_opened) return;
    if (!is_web_link_with_host(*g_opened) || has_blank_or_control(*g_opened)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    set_link_opener_for_tests(
        [](const QUrl& url) { g_opened = url.toEncoded(QUrl::FullyEncoded).toStdString(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(fuzz::as_text(data, size));
    open(text);
    const bounded_json::Result answer = bounded_json::parse(text, bounded_json::MESSAGES);
    if (!answer.ok()) return 0;
    const json_fields::Json& list = json_fields::field(answer.value, "messages");
    if (!list.is_array()) return 0;
    for (const json_fields::Json& message : list) {
        open(json_fields::trim(json_fields::first_text(message, {"link_url", "url"})));
        open(json_fields::as_text(json_fields::field(message, "logo_url")));
    }
    return 0;
}
