#pragma once
// Trust check of a downloaded installer before it may run. Windows checks the file's
// Authenticode signature (embedded, against the system's trusted roots). Linux checks a detached
// Ed25519 signature over the whole file against the publisher key built into the program.
#include <filesystem>
#include <string>

namespace platform {

struct SignatureCheck {
    bool trusted = false;
    std::string error;  // French reason when not trusted
};

// True where the signature travels inside the installer (no detached file to fetch).
bool installer_signature_is_embedded();

// `detached_signature`: the signature file's bytes (raw 64 bytes or base64 text), unused where
// the signature is embedded. `public_key`: base64 of the key (DER SubjectPublicKeyInfo, a PEM
// text, or the raw 32 bytes), unused where the signature is embedded.
SignatureCheck verify_installer_signature(const std::filesystem::path& file,
                                          const std::string& detached_signature,
                                          const std::string& public_key);

}  // namespace platform
