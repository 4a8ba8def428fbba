#pragma once
// Addresses that come from outside (message links, logos, button icons) are used only when they
// are http or https links with a host: anything else (a file, a share, a made-up host from a
// number, "javascript:") is never opened or fetched.
#include <optional>
#include <string>

#include <QUrl>

namespace web_url {

// The address, trimmed, when it is an absolute http(s) URL whose host is a DNS name, an IPv4
// address or a bracketed IPv6 address without zone id; nullopt otherwise.
std::optional<QUrl> parse(const std::string& text);
bool is_web_url(const std::string& text);

}  // namespace web_url
