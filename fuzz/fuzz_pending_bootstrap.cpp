// The installer's "pending_install_bootstrap.json", read as the program reads it at start-up. A
// request it accepts names a distributor and a valid client number, and comes from a JSON object.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include <nlohmann/json.hpp>

#include "core/json_fields.h"
#include "fuzz_support.h"
#include "service/pending_bootstrap.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path file =
        std::filesystem::temp_directory_path() /
        ("velorin2-fuzz-pending-" + std::to_string(getpid()) + ".json");
    const std::string bytes(fuzz::as_text(data, size));
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    const auto request = read_pending_bootstrap(file);
    if (!request) return 0;
    static const std::regex client_rule("^[A-Z0-9]{1,20}$");
    if (request->slug.empty() || request->slug != json_fields::trim(request->slug) ||
        request->slug != json_fields::to_lower(request->slug) ||
        !std::regex_match(request->client, client_rule))
        __builtin_trap();
    // The same text read by the unbounded reader is an object too (a byte-order mark aside).
    std::string_view text = bytes;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    if (!nlohmann::json::parse(text, nullptr, false).is_object()) __builtin_trap();
    return 0;
}
