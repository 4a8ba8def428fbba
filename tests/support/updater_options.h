#pragma once
// Updater settings for tests that only ask for the version: a publisher key is set (the updater
// does not ask the service without one) and installers would go to `download_dir`.
#include <filesystem>

#include "service/updater.h"

namespace test {

inline Updater::Options version_check_options(const std::filesystem::path& download_dir) {
    Updater::Options options;
    options.public_key = "MCowBQYDK2VwAyEAGb9ECWmEzf6FQbrBZ9w7lshQhqowtrbLDFw4rXAxZuE=";
    options.use_builtin_public_key = false;
    options.download_dir = download_dir;
    return options;
}

}  // namespace test
