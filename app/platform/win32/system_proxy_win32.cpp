// The user's Internet settings, as WinHTTP reads them: automatic detection and an automatic
// configuration script first, then the manual proxy with its exceptions. The script is
// JavaScript from the network: it runs in the system's proxy service, never in this process.
#include "platform/system_proxy.h"
#include "platform/win32/wide_text.h"

#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <mutex>
#include <optional>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// Automatic detection asks DHCP and DNS; when nothing answers, asking again on every request
// would add that wait to each one.
constexpr auto DETECTION_RETRY = std::chrono::minutes(10);
// Fetching the configuration script: resolve, connect, send, receive (milliseconds each).
constexpr int SCRIPT_STEP_MS = 5000;

using win32::narrow;
using win32::widen;

// Strings that WinHTTP allocated for the caller.
struct GlobalText {
    explicit GlobalText(wchar_t* owned) : text(owned) {}
    GlobalText(const GlobalText&) = delete;
    GlobalText& operator=(const GlobalText&) = delete;
    ~GlobalText() {
        if (text) GlobalFree(text);
    }
    wchar_t* const text;
};

struct UrlParts {
    std::string scheme;
    std::string host;
    int port = 0;
};

std::optional<UrlParts> crack(const std::wstring& url) {
    URL_COMPONENTS c{};
    c.dwStructSize = sizeof c;
    c.dwSchemeLength = static_cast<DWORD>(-1);
    c.dwHostNameLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), 0, 0, &c)) return std::nullopt;
    return UrlParts{narrow(std::wstring_view(c.lpszScheme, c.dwSchemeLength)),
                    narrow(std::wstring_view(c.lpszHostName, c.dwHostNameLength)), c.nPort};
}

// One session for the whole process: WinHTTP keeps the downloaded script in it.
HINTERNET script_session() {
    static const HINTERNET session = [] {
        HINTERNET s = WinHttpOpen(L"Velorin2/2", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                  WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
        if (s) {
            WinHttpSetTimeouts(s, SCRIPT_STEP_MS, SCRIPT_STEP_MS, SCRIPT_STEP_MS, SCRIPT_STEP_MS);
            // Credentials go only where the system's own zone rules allow (intranet servers).
            DWORD policy = WINHTTP_AUTOLOGON_SECURITY_LEVEL_MEDIUM;
            WinHttpSetOption(s, WINHTTP_OPTION_AUTOLOGON_POLICY, &policy, sizeof policy);
        }
        return s;
    }();
    return session;
}

std::mutex g_detection_mutex;
std::optional<Clock::time_point> g_detection_failed_at;

bool detection_failed_recently() {
    std::lock_guard lock(g_detection_mutex);
    return g_detection_failed_at && Clock::now() - *g_detection_failed_at < DETECTION_RETRY;
}

void remember_detection_failed() {
    std::lock_guard lock(g_detection_mutex);
    g_detection_failed_at = Clock::now();
}

// The answer of one script; nothing when there is none or it could not be run.
std::optional<ProxyRoute> run_script(const std::wstring& url, const UrlParts& parts,
                                     WINHTTP_AUTOPROXY_OPTIONS options) {
    HINTERNET session = script_session();
    if (!session) return std::nullopt;
    // Out of process only: where the system cannot do that, no script runs at all.
    options.dwFlags |= WINHTTP_AUTOPROXY_RUN_OUTPROCESS_ONLY;
    WINHTTP_PROXY_INFO info{};
    if (!WinHttpGetProxyForUrl(session, url.c_str(), &options, &info)) return std::nullopt;
    const GlobalText proxy{info.lpszProxy};
    const GlobalText bypass{info.lpszProxyBypass};
    if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && proxy.text) {
        const std::string chosen = proxy_from_list(narrow(proxy.text), parts.scheme);
        if (!chosen.empty()) return ProxyRoute{ProxyRoute::Kind::Proxy, chosen};
    }
    return ProxyRoute{ProxyRoute::Kind::Direct, {}};
}

// Automatic detection first, as the system's own browser does it, then the configured script.
std::optional<ProxyRoute> from_script(const std::wstring& url, const UrlParts& parts,
                                      bool auto_detect, const wchar_t* script_url) {
    if (auto_detect && !detection_failed_recently()) {
        WINHTTP_AUTOPROXY_OPTIONS options{};
        options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
        // Whoever answers a detection on the local network is nobody the user chose: a
        // challenge from it gets no credentials.
        options.fAutoLogonIfChallenged = FALSE;
        if (auto route = run_script(url, parts, options)) return route;
        if (GetLastError() == ERROR_WINHTTP_AUTODETECTION_FAILED) remember_detection_failed();
    }
    if (script_url && *script_url) {
        WINHTTP_AUTOPROXY_OPTIONS options{};
        options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = script_url;
        // The address the settings name: the session's logon policy decides.
        options.fAutoLogonIfChallenged = TRUE;
        if (auto route = run_script(url, parts, options)) return route;
    }
    return std::nullopt;
}

}  // namespace

ProxyRoute proxy_for_url(const std::string& url) {
    const std::wstring wide_url = widen(url);
    const auto parts = crack(wide_url);
    if (!parts) return {};
    if (proxy_bypassed("", parts->host, parts->port)) return {ProxyRoute::Kind::Direct, {}};
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return {};
    const GlobalText script{config.lpszAutoConfigUrl};
    const GlobalText manual{config.lpszProxy};
    const GlobalText exceptions{config.lpszProxyBypass};
    if (auto route = from_script(wide_url, *parts, config.fAutoDetect, script.text)) return *route;
    if (!manual.text || !*manual.text) return {};
    if (proxy_bypassed(narrow(exceptions.text), parts->host, parts->port))
        return {ProxyRoute::Kind::Direct, {}};
    const std::string chosen = proxy_from_list(narrow(manual.text), parts->scheme);
    if (chosen.empty()) return {ProxyRoute::Kind::Direct, {}};
    return {ProxyRoute::Kind::Proxy, chosen};
}

}  // namespace platform
