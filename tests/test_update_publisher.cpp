// Who may sign an installer: the publisher's key pins and thumbprints, read from the build's
// text, against fixed certificates, among them an impostor with the very same names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/code_signature.h"
#include "win32/pinning_certificates.h"

namespace {

platform::Publisher pins(const std::string& text) {
    platform::Publisher p;
    p.key_pins = platform::parse_key_pins(text);
    return p;
}

platform::Publisher thumbprints(const std::string& text) {
    platform::Publisher p;
    p.thumbprints = platform::parse_thumbprints(text);
    return p;
}

}  // namespace

TEST(UpdatePublisher, KeyPinsAreReadAsHexOrBase64) {
    const std::string hex = pinning::SIGNER_KEY_PIN;
    std::string lower = hex;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string colons;
    for (std::size_t i = 0; i < hex.size(); i += 2) colons += hex.substr(i, 2) + ":";
    const std::string base64 = pinning::SIGNER_KEY_PIN_BASE64;
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {hex, {hex}},
        {lower, {hex}},
        {colons, {hex}},
        {base64, {hex}},
        {"sha256//" + base64, {hex}},
        {base64 + ", " + pinning::AUTHORITY_KEY_PIN, {hex, pinning::AUTHORITY_KEY_PIN}},
        // Neither a SHA-256 in hex nor the base64 of one: dropped, never a pin that matches all.
        {"", {}},
        {"not a pin", {}},
        {hex.substr(0, 40), {}},
        {base64.substr(4), {}},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(platform::parse_key_pins(text), expected) << text;
}

TEST(UpdatePublisher, TheKeyIsPinnedNotTheNames) {
    using namespace pinning;
    struct Case {
        const char* what;
        const std::string& signer;
        const std::string& issuer;
        platform::Publisher publisher;
        bool matches;
    };
    const std::string none;
    const Case cases[] = {
        {"signer's key", SIGNER_DER, AUTHORITY_DER, pins(SIGNER_KEY_PIN), true},
        {"issuing certificate's key", SIGNER_DER, AUTHORITY_DER, pins(AUTHORITY_KEY_PIN), true},
        {"renewed on the same key", RENEWED_SIGNER_DER, AUTHORITY_DER, pins(SIGNER_KEY_PIN), true},
        {"signer's thumbprint", SIGNER_DER, none, thumbprints(SIGNER_SHA256), true},
        {"signer's SHA-1 thumbprint", SIGNER_DER, none, thumbprints(SIGNER_SHA1), true},
        {"renewal under an old thumbprint", RENEWED_SIGNER_DER, none, thumbprints(SIGNER_SHA256),
         false},
        // The same names from an authority of the same name: nothing of theirs is pinned.
        {"impostor, signer's key pinned", IMPOSTOR_DER, IMPOSTOR_AUTHORITY_DER,
         pins(SIGNER_KEY_PIN), false},
        {"impostor, authority's key pinned", IMPOSTOR_DER, IMPOSTOR_AUTHORITY_DER,
         pins(AUTHORITY_KEY_PIN), false},
        {"impostor, signer's thumbprint", IMPOSTOR_DER, none, thumbprints(SIGNER_SHA256), false},
        // The issuer's pin counts for the issuer only, not for a signer that presents it.
        {"authority's pin, no issuer given", SIGNER_DER, none, pins(AUTHORITY_KEY_PIN), false},
        {"nothing pinned", SIGNER_DER, AUTHORITY_DER, platform::Publisher{}, false},
        {"not a certificate", "not a certificate", AUTHORITY_DER, pins(AUTHORITY_KEY_PIN), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::certificate_matches_publisher(c.signer, c.issuer, c.publisher),
                  c.matches)
            << c.what;
}
