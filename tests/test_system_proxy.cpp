// How the Windows Internet settings' proxy and exception lists read (the Win32 lookup that feeds
// them runs in the Windows test program), and the Linux side, which leaves the choice to libcurl.
#include <gtest/gtest.h>

#include "platform/system_proxy.h"

namespace {

TEST(SystemProxy, ProxyListEntryForTheScheme) {
    struct Case {
        const char* list;
        const char* scheme;
        const char* expected;
    } cases[] = {
        {"proxy.site.fr:3128", "https", "http://proxy.site.fr:3128"},
        {"proxy.site.fr:3128", "http", "http://proxy.site.fr:3128"},
        {"http=p1:80;https=p2:443;ftp=p3:21", "https", "http://p2:443"},
        {"http=p1:80;https=p2:443", "http", "http://p1:80"},
        {"HTTPS=p2:443", "https", "http://p2:443"},
        {"http=p1:80", "https", ""},  // only plain HTTP goes through it
        {"ftp=p3:21;p4:8080", "https", "http://p4:8080"},
        {"p1:3128; p2:3128", "https", "http://p1:3128"},  // a script's answer: the first
        {"http://p5:8080", "https", "http://p5:8080"},
        {"https=http://p6:8080", "https", "http://p6:8080"},
        {"", "https", ""},
        {" ; ", "https", ""},
        // An entry without a host, or with a control character, names no proxy: the next one
        // does, or none.
        {"http://;p7:8080", "https", "http://p7:8080"},
        {"https=http://;https=p8:443", "https", "http://p8:443"},
        {"https=:8080", "https", ""},
        {"p9\x01:8080", "https", ""},
        {"https=p10:80\x7f;p11:3128", "https", "http://p11:3128"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::proxy_from_list(c.list, c.scheme), c.expected) << c.list;
}

TEST(SystemProxy, ExceptionList) {
    struct Case {
        const char* list;
        const char* host;
        int port;
        bool bypassed;
    } cases[] = {
        {"", "api.example.fr", 443, false},
        {"", "localhost", 80, true},  // loopback never goes through a proxy
        {"", "127.0.0.1", 8765, true},
        {"", "[::1]", 8765, true},
        {"<local>", "serveur", 80, true},
        {"<local>", "serveur.site.fr", 80, false},
        {"<local>", "10.0.0.5", 80, false},
        {"*.site.fr;10.*", "intranet.site.fr", 443, true},
        {"*.site.fr;10.*", "INTRANET.SITE.FR", 443, true},
        {"*.site.fr;10.*", "site.fr", 443, false},
        {"*.site.fr;10.*", "10.1.2.3", 443, true},
        {"*.site.fr;10.*", "110.1.2.3", 443, false},
        {"https://api.example.fr", "api.example.fr", 443, true},
        {"api.example.fr:8443", "api.example.fr", 8443, true},
        {"api.example.fr:8443", "api.example.fr", 443, false},
        {"a.fr, b.fr  c.fr", "c.fr", 443, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::proxy_bypassed(c.list, c.host, c.port), c.bypassed)
            << c.list << " / " << c.host;
}

TEST(SystemProxy, LinuxLeavesTheChoiceToTheEnvironment) {
    EXPECT_EQ(platform::proxy_for_url("https://api.example.fr/api").kind,
              platform::ProxyRoute::Kind::Default);
}

}  // namespace
