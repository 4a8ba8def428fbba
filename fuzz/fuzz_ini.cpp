// The INI dialect of the legacy "config.ini" and the share's "Velorin2.ini", with the search for
// the legacy client code (keys pass, then raw text pass).
#include <string>

#include "core/ini_reader.h"
#include "core/legacy_client_code.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(fuzz::as_text(data, size));
    const std::string text = legacy_client_code::decode_text(bytes);
    const ini::ParseResult parsed = ini::parse(text);
    if (parsed.ok) {
        legacy_client_code::from_keys(parsed.doc);
        const std::string section = parsed.doc.has_section("Velorin") ? "Velorin" : "DEFAULT";
        for (const char* key : {"distributor_slug", "distributor", "slug", "client_number"})
            parsed.doc.get(section, key);
    }
    legacy_client_code::from_text(text);
    ini::utf8_replace_invalid(bytes);
    if (!ini::is_valid_utf8(bytes)) ini::windows1252_to_utf8(bytes);
    return 0;
}
