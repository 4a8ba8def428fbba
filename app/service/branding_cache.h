#pragma once
// Local copy of the distributor's logo for the about tab, so it shows without waiting for the
// network and when the service is out of reach. Refreshed after every bootstrap and successful
// startup sync.
#include <filesystem>
#include <string>

class ConfigManager;

inline constexpr const char* BRANDING_FOLDER = "branding";  // in the configuration folder
inline constexpr const char* BRANDING_LOGO_FILE = "about_distributor_logo.png";

// Downloads the about record's `logo_url` into the branding folder, writes the cached file's
// path (or "") into the record's `logo_local_path`, stores the record and saves the store.
// A failed download keeps an earlier cached logo. False when the store could not be saved.
bool refresh_org_branding_assets(ConfigManager& store);

// GETs `url` and writes the decoded image as an optimised PNG at `dest` with its extension
// replaced by ".png"; colour modes other than RGB/RGBA become RGBA. The file is replaced
// atomically, so a failure leaves any earlier file untouched. True when a PNG was written.
bool download_image(const std::string& url, const std::filesystem::path& dest, double timeout = 20);

// "branding" in the configuration folder, created when missing.
std::filesystem::path branding_dir(const ConfigManager& store);
