#include "platform/system_proxy.h"

namespace platform {

// http_proxy, https_proxy, all_proxy and no_proxy are read by libcurl for each request.
ProxyRoute proxy_for_url(const std::string&) {
    return {};
}

}  // namespace platform
