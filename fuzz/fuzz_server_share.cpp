// The site's files: the host software's "trevani.ini" (the line naming the server) and the share's
// "Velorin2.ini" (distributor and client number), then the share file the program writes. Input:
// trevani.ini, Velorin2.ini, then a distributor slug, a client number and a distributor name to
// publish, separated by lines "----". A server name is one plain host name; a share file the
// program wrote reads back as what it was given.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/ini_reader.h"
#include "core/json_fields.h"
#include "fuzz_support.h"
#include "migration/server_share.h"

namespace {

namespace fs = std::filesystem;

// A folder of our own (0700): the host file is read only from a folder nobody else may change.
const fs::path& folder() {
    static const fs::path dir = [] {
        const fs::path d =
            fs::temp_directory_path() / ("velorin2-fuzz-share-" + std::to_string(getpid()));
        fs::create_directories(d / "read");
        fs::create_directories(d / "written");
        for (const fs::path& p : {d, d / "read", d / "written"}) ::chmod(p.c_str(), 0700);
        return d;
    }();
    return dir;
}

void put(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
    ::chmod(file.c_str(), 0600);
}

bool is_plain_host_name(const std::string& name) {
    return !name.empty() && name == json_fields::trim(name) &&
           name.find_first_of("\\/\r\n") == std::string::npos && name != "." && name != "..";
}

void check_host_file(const std::string& bytes) {
    const fs::path file = folder() / "read" / "trevani.ini";
    put(file, bytes);
    const auto host = migration::read_trevani_ini(file);
    if (host && (!is_plain_host_name(host->server_name) || host->ini_path != file))
        __builtin_trap();
}

// The record as read from a share folder, held to the rules its readers rely on.
std::optional<migration::ServerConfiguration> read_share(const fs::path& dir) {
    const Result<migration::ServerConfiguration> record = migration::read_server_configuration(dir);
    if (!record && record.error().text.empty()) __builtin_trap();  // a refusal always says why
    if (!record) return std::nullopt;
    if (record->distributor_slug.empty() ||
        record->distributor_slug != ini::key_lower(record->distributor_slug) ||
        !migration::is_valid_client_number(record->client_number))
        __builtin_trap();
    return *record;
}

// What the program writes for a slug and a client number reads back as the same two values.
void check_written(const std::string& slug, const std::string& client, const std::string& name) {
    const fs::path dir = folder() / "written";
    std::error_code ec;
    fs::remove(dir / migration::SERVER_CONFIG_FILE, ec);
    if (!migration::write_velorin_ini(dir, slug, client, name)) return;
    const std::string expected_slug = json_fields::trim(ini::key_lower(json_fields::trim(slug)));
    const std::string expected_client = migration::normalize_client_number(client);
    if (expected_slug.empty() || !migration::is_valid_client_number(expected_client)) return;
    // A slug that is not UTF-8 is never one the service lists; the file is refused as a whole.
    if (!ini::is_valid_utf8(expected_slug) || !ini::is_valid_utf8(name)) return;
    // A line break cannot stay inside a one-line value: the writer makes it a space.
    if (expected_slug.find_first_of("\r\n") != std::string::npos) return;
    const auto back = read_share(dir);
    if (!back || back->distributor_slug != expected_slug || back->client_number != expected_client)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parts = fuzz::parts(fuzz::as_text(data, size), 5);
    check_host_file(parts[0]);
    put(folder() / "read" / migration::SERVER_CONFIG_FILE, parts[1]);
    if (const auto record = read_share(folder() / "read"))
        check_written(record->distributor_slug, record->client_number, "");
    check_written(parts[2], parts[3], parts[4]);
    return 0;
}
