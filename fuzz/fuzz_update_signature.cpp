// The detached signature file of a Linux installer, checked against the publisher key as the
// updater does, through the held file. Input: the signature file, then (after a line "----") the
// installer; without a second part, the installer that the corpus's signatures sign. Whatever the
// signature file holds, only the signed installer is ever trusted, and a refusal says why.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "platform/code_signature.h"
#include "platform/private_download.h"

namespace {

namespace fs = std::filesystem;

// The publisher of the seeds (a key made for these tests only) and the installer it signed.
constexpr const char* kPublicKey = "MCowBQYDK2VwAyEAebVWLo/mVPlAeLES6KmLp5AfhTrmlb7X4OORC60ElmQ=";

const std::string& signed_installer() {
    static const std::string bytes = [] {
        std::string text;
        for (int i = 0; i < 4; ++i)
            text +=
                "MZ Velorin2 test installer: these bytes stand for the program the publisher "
                "signed.\n";
        return text;
    }();
    return bytes;
}

const fs::path& folder() {
    static const fs::path dir = [] {
        const fs::path d =
            fs::temp_directory_path() / ("velorin2-fuzz-signature-" + std::to_string(getpid()));
        fs::create_directories(d);
        ::chmod(d.c_str(), 0700);
        return d;
    }();
    return dir;
}

std::unique_ptr<platform::HeldFile> hold(const std::string& bytes, const char* name) {
    auto file = std::make_unique<platform::HeldFile>();
    std::string error;
    if (!file->create(folder() / name, error) || !file->write(bytes.data(), bytes.size()) ||
        !file->seal(error))
        __builtin_trap();  // the fuzzer's own folder: a failure here is the set-up's
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::unique_ptr<platform::HeldFile> original =
        hold(signed_installer(), "signed.exe");
    const auto parts = fuzz::parts(fuzz::as_text(data, size), 2);
    std::unique_ptr<platform::HeldFile> other;
    const bool is_original = parts[1].empty() || parts[1] == signed_installer();
    if (!is_original) other = hold(parts[1], "other.exe");
    platform::Publisher publisher;
    publisher.public_key = kPublicKey;
    const platform::SignatureCheck check =
        platform::verify_installer_signature(is_original ? *original : *other, parts[0], publisher);
    if (check.trusted == !check.error.empty()) __builtin_trap();
    if (check.trusted && !is_original) __builtin_trap();
    if (other) other->discard();
    return 0;
}
