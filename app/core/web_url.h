#pragma once
// Addresses that come from outside (message links, logos, button icons) are used only when they
// are http or https links with a host: anything else (a file, a share, a made-up host from a
// number, "javascript:") is never opened or fetched.
#include <cstddef>
#include <optional>
#include <string>

#include <QUrl>

namespace web_url {

// Pictures fetched from outside (distributor logos, button icons): larger bodies are refused.
inline constexpr std::size_t kMaxImageBytes = 5 * 1024 * 1024;

// The address, trimmed, when it is an absolute http(s) URL with a host; nullopt otherwise.
std::optional<QUrl> parse(const std::string& text);
bool is_web_url(const std::string& text);

}  // namespace web_url
