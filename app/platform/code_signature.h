#pragma once
// Trust check of a downloaded installer before it may run, made through the held file itself.
// Windows checks the file's Authenticode signature (embedded, against the system's trusted roots,
// revocation checked online), and that the signer is the publisher built into the program.
// Linux checks a detached Ed25519 signature against the publisher key built into the program: it
// signs a small manifest, the version and the SHA-256 of the file.
#include <filesystem>
#include <string>
#include <vector>

namespace platform {

class HeldFile;

// Who may sign installers. Windows: the signer certificate's public key, or the key of the
// certificate that issued it, is one of `key_pins` (SHA-256 of the DER SubjectPublicKeyInfo, hex),
// or the signer certificate itself is one of `thumbprints` (SHA-256 or SHA-1, hex). A key pin
// outlives a certificate renewed on the same key; a thumbprint ends with its certificate. Names
// are never enough: anyone can get a certificate with the same names from the same authority.
// Linux: `public_key`, base64 of the Ed25519 key (DER SubjectPublicKeyInfo, a PEM text, or the
// raw 32 bytes).
struct Publisher {
    std::vector<std::string> key_pins;
    std::vector<std::string> thumbprints;
    std::string public_key;
    double revocation_timeout_s = 15;  // Windows: whole online revocation check
};

struct SignatureCheck {
    bool trusted = false;
    std::string error;  // French reason when not trusted
    std::string note;   // what was accepted with a reservation (revocation server unreachable)
    // The version that the signature vouches for, as text: Windows, the installer's own version
    // resource (inside the signed image); Linux, the signed manifest's. Empty when unknown.
    std::string version;
};

// The publisher built into this program (CMake cache values).
Publisher builtin_publisher();
// "ab:cd 12, 34" -> {"ABCD12", "34"}: thumbprints separated by commas or semicolons, each as a
// certificate viewer shows it (blanks and colons inside are dropped).
std::vector<std::string> parse_thumbprints(const std::string& text);
// Key pins separated by commas or semicolons, each as hex (blanks and colons allowed) or as the
// base64 of the 32 bytes ("sha256//" prefix allowed); all come back as upper-case hex. A pin that
// is neither is dropped.
std::vector<std::string> parse_key_pins(const std::string& text);

// Windows: the product version in the executable's version resource (its ProductVersion text,
// else the fixed numbers a.b.c.d); empty when it has none, and always on Linux.
std::string executable_version(const std::filesystem::path& path);

// True where the signature travels inside the installer (no detached file to fetch).
bool installer_signature_is_embedded();
// The publisher holds what this platform needs to recognise an installer; without it no
// installer can ever be trusted, so none is downloaded.
bool publisher_is_configured(const Publisher& publisher);

// Whether a signer certificate (DER bytes) is the publisher's: by its thumbprint, by its key, or
// by the key of `issuer_der`, the certificate that issued it in the verified chain (empty when
// there is none).
bool certificate_matches_publisher(const std::string& signer_der, const std::string& issuer_der,
                                   const Publisher& publisher);

// `detached_signature`: the signature file's text ("version=…", "sha256=…", "signature=<base64>"),
// unused where the signature is embedded.
SignatureCheck verify_installer_signature(const HeldFile& file,
                                          const std::string& detached_signature,
                                          const Publisher& publisher);

}  // namespace platform
