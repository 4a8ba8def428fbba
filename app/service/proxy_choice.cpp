/*
 * Holds one proxy choice for the whole process behind a mutex; decide_proxy uses only its
 * arguments and takes no lock.
 */
#include "service/proxy_choice.h"

#include <mutex>

#include "service/http.h"

namespace http {

namespace {

std::mutex g_mutex;
std::string g_choice = "system";

}  // namespace

void set_proxy_choice(std::string choice) {
    std::lock_guard lock(g_mutex);
    g_choice = choice.empty() ? std::string("system") : std::move(choice);
}

std::string proxy_choice() {
    std::lock_guard lock(g_mutex);
    // The copy is made under the lock, so a later set_proxy_choice cannot alter it.
    return g_choice;
}

ProxyDecision decide_proxy(const std::string& choice, const std::string& url) {
    if (choice.empty() || choice == "system") return {};
    if (choice == "none" || is_loopback_url(url)) return {ProxyDecision::Kind::Direct, {}};
    return {ProxyDecision::Kind::Proxy, choice};
}

}  // namespace http
