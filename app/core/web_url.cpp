#include "core/web_url.h"

#include <QString>

#include "core/json_fields.h"
#include "core/qt_text.h"

namespace web_url {

namespace {

bool is_ipv4(const QString& host) {
    const QStringList parts = host.split(QLatin1Char('.'));
    if (parts.size() != 4) return false;
    for (const QString& part : parts) {
        bool ok = false;
        const int value = part.toInt(&ok);
        if (!ok || part.isEmpty() || part.size() > 3 || value < 0 || value > 255) return false;
        for (const QChar c : part)
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    }
    return true;
}

// Hexadecimal groups, colons and at most a dotted IPv4 tail: no zone id ("%eth0"), nothing else.
bool is_plain_ipv6(const QString& host) {
    if (!host.contains(QLatin1Char(':')) || host.size() > 45) return false;
    for (const QChar c : host) {
        const bool hex = (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                         (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
                         (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
        if (!hex && c != QLatin1Char(':') && c != QLatin1Char('.')) return false;
    }
    return true;
}

// Labels of letters, digits, "-" and "_" (international names in their ASCII form), at most 63
// characters each and 253 in all; a final dot is allowed.
bool is_dns_name(QString host) {
    if (host.endsWith(QLatin1Char('.'))) host.chop(1);
    if (host.isEmpty() || host.size() > 253) return false;
    for (const QString& label : host.split(QLatin1Char('.'))) {
        if (label.isEmpty() || label.size() > 63) return false;
        for (const QChar c : label) {
            const bool ok = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                            (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                            (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                            c == QLatin1Char('-') || c == QLatin1Char('_');
            if (!ok) return false;
        }
    }
    return true;
}

// A DNS name, an IPv4 address or a bracketed IPv6 address without zone id: a host any browser
// reads the same way. QUrl also takes zone ids holding any encoded byte, which a browser or the
// shell may read otherwise.
bool plain_host(const QUrl& url) {
    const QString host = url.host(QUrl::FullyEncoded);
    if (host.contains(QLatin1Char(':'))) return is_plain_ipv6(host);
    return is_ipv4(host) || is_dns_name(host);
}

}  // namespace

std::optional<QUrl> parse(const std::string& text) {
    const std::string trimmed = json_fields::trim(text);
    // Only a few kB make sense for an address; QUrl's work grows with the text.
    if (trimmed.empty() || trimmed.size() > 8192) return std::nullopt;
    const QUrl url(to_qstring(trimmed));
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || !plain_host(url) ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return std::nullopt;
    return url;
}

bool is_web_url(const std::string& text) {
    return parse(text).has_value();
}

}  // namespace web_url
