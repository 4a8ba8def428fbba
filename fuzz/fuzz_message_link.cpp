// Links of distributor messages: the whole input as an address, and the input as a message
// answer whose links are read. Only http(s) links with a host may come out.
#include <string>

#include "core/bounded_json.h"
#include "core/json_fields.h"
#include "core/web_url.h"
#include "fuzz_support.h"

namespace {

void check(const std::string& text) {
    const auto url = web_url::parse(text);
    if (!url) return;
    const QString scheme = url->scheme().toLower();
    if (url->host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(fuzz::as_text(data, size));
    check(text);
    const bounded_json::Result answer = bounded_json::parse(text, bounded_json::kMessages);
    if (!answer.ok()) return 0;
    const values::Json& list = values::field(answer.value, "messages");
    if (!list.is_array()) return 0;
    for (const values::Json& message : list) {
        check(values::trim(values::first_text(message, {"link_url", "url"})));
        check(values::as_text(values::field(message, "logo_url")));
    }
    return 0;
}
