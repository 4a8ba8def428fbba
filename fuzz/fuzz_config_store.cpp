// The configuration store's files and merge: "app_config.json", "dynamic_config.json", the
// legacy "config.json" and a service payload, separated by lines "----". What the store writes
// must read back.
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/bounded_json.h"
#include "core/config_manager.h"
#include "fuzz_support.h"

namespace {

namespace fs = std::filesystem;

const fs::path& folder() {
    static const fs::path dir =
        fs::temp_directory_path() / ("velorin2-fuzz-config-" + std::to_string(getpid()));
    return dir;
}

void put(const fs::path& file, const std::string& text) {
    std::error_code ec;
    if (text.empty()) {
        fs::remove(file, ec);
        return;
    }
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parts = fuzz::parts(fuzz::as_text(data, size), 4);
    std::error_code ec;
    fs::create_directories(folder(), ec);
    put(folder() / "app_config.json", parts[0]);
    put(folder() / "dynamic_config.json", parts[1]);
    put(folder() / "config.json", parts[2]);

    ConfigManager store(folder());
    std::string written_app, written_dynamic;
    store.set_file_writer_for_tests([&](const fs::path& path, const std::string& text) {
        // Each file is first written beside its place ("app_config.json.new").
        const bool app = path.filename().string().rfind("app_config.json", 0) == 0;
        (app ? written_app : written_dynamic) = text;
        return true;
    });
    store.is_configured();
    store.get_dynamic_buttons();
    store.get("client_code");
    const bounded_json::Result payload = bounded_json::parse(parts[3], bounded_json::CLIENT_CONFIG);
    store.update_from_server_payload(payload.ok() ? payload.value : ConfigManager::Json::object(),
                                     "2.1.8");
    // The next start reads what was just written: it must not count as damaged.
    for (const std::string* text : {&written_app, &written_dynamic}) {
        if (!bounded_json::parse(*text, bounded_json::CONFIG_FILE).ok()) __builtin_trap();
    }
    return 0;
}
