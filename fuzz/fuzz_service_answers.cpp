// Answers of every endpoint of the service, read as the program reads them. Input: the endpoint
// on the first line ("/client-config", "/messages", "/version", ...), the answer body after it.
#include <unistd.h>
#include <filesystem>
#include <memory>
#include <string>

#include "core/bounded_json.h"
#include "core/config_manager.h"
#include "core/json_fields.h"
#include "core/release_manifest.h"
#include "core/version.h"
#include "core/web_url.h"
#include "fuzz_support.h"
#include "service/api_client.h"

namespace {

using Json = ConfigManager::Json;

// One store serves all inputs of the process and is never destroyed. Its writer reports success
// without writing, so a save runs its code but the text is dropped.
ConfigManager& store() {
    static ConfigManager* instance = [] {
        const auto dir = std::filesystem::temp_directory_path() /
                         ("velorin2-fuzz-answers-" + std::to_string(getpid()));
        auto* s = new ConfigManager(dir);
        s->set_file_writer_for_tests(
            [](const std::filesystem::path&, const std::string&) { return true; });
        return s;
    }();
    return *instance;
}

void read_messages(const Json& list) {
    for (const Json& message : list) {
        json_fields::as_text(json_fields::field(message, "title"));
        json_fields::as_text(json_fields::field(message, "content"));
        web_url::parse(json_fields::trim(json_fields::first_text(message, {"link_url", "url"})));
        web_url::parse(json_fields::as_text(json_fields::field(message, "logo_url")));
    }
}

void read_version(const std::string& body) {
    const bounded_json::Result parsed = bounded_json::parse(body, bounded_json::VERSION_MANIFEST);
    if (!parsed.ok()) return;
    const auto manifest = release_manifest::normalise(parsed.value);
    if (!manifest) return;
    // at() throws on a missing key, so this relies on normalise() leaving a "version" in the
    // manifest it returns. The text may still not parse, hence the check before comparing.
    const auto published = version::parse(json_fields::as_text(manifest->at("version")));
    if (published) version::compare(*published, *version::parse("2.1.8"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    const auto newline = text.find('\n');
    // Without a line break `newline` is npos and min() gives 64, so the endpoint is at most the
    // first 64 bytes either way.
    const std::string endpoint(text.substr(0, std::min<std::size_t>(newline, 64)));
    // The test for npos is needed because npos + 1 wraps to 0 and would make the whole input the
    // body.
    const std::string body(newline == std::string_view::npos ? "" : text.substr(newline + 1));
    if (endpoint == "/version") {
        read_version(body);
        return 0;
    }
    const auto answer = ApiClient::answer_from_body(endpoint, endpoint + ".php", body);
    // Both list readers get the answer before it is tested, so a refused body passes through them
    // too.
    read_messages(ApiClient::messages_of(answer));
    for (const Json& d : ApiClient::distributors_of(answer).value_or(Json::array())) {
        json_fields::as_int(json_fields::field(d, "id"));
        json_fields::to_lower(
            json_fields::trim(json_fields::as_text(json_fields::field(d, "slug"))));
        json_fields::as_int(json_fields::field(d, "is_beta"));
    }
    if (!answer) return 0;
    json_fields::first_text(*answer, {"ticket_id", "activity_id"});
    json_fields::as_text(json_fields::field(*answer, "error"));
    if (endpoint == "/client-config") {
        ConfigManager& s = store();
        // The store outlives the input, so it is reset first; otherwise settings merged from an
        // earlier body could affect this one, and a failure might not repeat from its input alone.
        s.reset_configuration();
        s.update_from_server_payload(*answer, "2.1.8");
        s.get_dynamic_buttons();
        // These come from the store after the merge, not straight from the answer as above.
        read_messages(s.value(settings::MESSAGES));
        s.save();
    }
    return 0;
}
