#include "core/web_url.h"

#include <QString>

#include "core/json_fields.h"
#include "core/qt_text.h"

namespace web_url {

std::optional<QUrl> parse(const std::string& text) {
    const std::string trimmed = json_fields::trim(text);
    // Only a few kB make sense for an address; QUrl's work grows with the text.
    if (trimmed.empty() || trimmed.size() > 8192) return std::nullopt;
    const QUrl url(to_qstring(trimmed));
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return std::nullopt;
    return url;
}

bool is_web_url(const std::string& text) {
    return parse(text).has_value();
}

}  // namespace web_url
