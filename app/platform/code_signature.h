#pragma once
// Trust check of a downloaded installer before it may run, made through the held file itself.
// Windows checks the file's Authenticode signature (embedded, against the system's trusted roots,
// revocation checked online), and that the signer is the publisher built into the program.
// Linux checks a detached Ed25519 signature over the whole file against the publisher key built
// into the program.
#include <string>
#include <vector>

namespace platform {

class HeldFile;

// Who may sign installers. Windows: the signer certificate's thumbprint is one of `thumbprints`
// (SHA-256 or SHA-1, hex), or its subject and issuer names (simple display names) are exactly
// `subject` and `issuer`. Linux: `public_key`, base64 of the Ed25519 key (DER
// SubjectPublicKeyInfo, a PEM text, or the raw 32 bytes).
struct Publisher {
    std::vector<std::string> thumbprints;
    std::string subject;
    std::string issuer;
    std::string public_key;
    double revocation_timeout_s = 15;  // Windows: whole online revocation check
};

struct SignatureCheck {
    bool trusted = false;
    std::string error;  // French reason when not trusted
    std::string note;   // what was accepted with a reservation (revocation server unreachable)
};

// The publisher built into this program (CMake cache values).
Publisher builtin_publisher();
// "ab:cd 12, 34" -> {"ABCD12", "34"}: thumbprints separated by commas or semicolons, each as a
// certificate viewer shows it (blanks and colons inside are dropped).
std::vector<std::string> parse_thumbprints(const std::string& text);

// True where the signature travels inside the installer (no detached file to fetch).
bool installer_signature_is_embedded();
// The publisher holds what this platform needs to recognise an installer; without it no
// installer can ever be trusted, so the program does not look for updates at all.
bool publisher_is_configured(const Publisher& publisher);

// Whether a signer certificate (DER bytes) is the publisher's, by thumbprint or by subject and
// issuer names.
bool certificate_matches_publisher(const std::string& der_certificate, const Publisher& publisher);

// `detached_signature`: the signature file's bytes (raw 64 bytes or base64 text), unused where
// the signature is embedded.
SignatureCheck verify_installer_signature(const HeldFile& file,
                                          const std::string& detached_signature,
                                          const Publisher& publisher);

}  // namespace platform
