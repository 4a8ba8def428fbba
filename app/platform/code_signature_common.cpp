// The publisher settings built into the program, shared by both systems.
#include <cctype>

#include "platform/code_signature.h"

#ifndef VELORIN2_UPDATE_PUBLIC_KEY
// Used only when the build defines no value of its own; the same goes for the two settings below.
#define VELORIN2_UPDATE_PUBLIC_KEY ""
#endif
#ifndef VELORIN2_UPDATE_SIGNER_THUMBPRINTS
#define VELORIN2_UPDATE_SIGNER_THUMBPRINTS ""
#endif
#ifndef VELORIN2_UPDATE_SIGNER_KEY_PINS
#define VELORIN2_UPDATE_SIGNER_KEY_PINS ""
#endif

namespace platform {

std::vector<std::string> parse_thumbprints(const std::string& text) {
    std::vector<std::string> out;
    std::string current;
    // Skips empty entries, so doubled or trailing separators add nothing to the list.
    const auto flush = [&] {
        if (!current.empty()) out.push_back(current);
        current.clear();
    };
    for (char c : text) {
        if (c == ',' || c == ';' || c == '\n') {
            flush();
        } else if (c != ':' && c != ' ' && c != '\t') {
            current += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    // The last entry has no separator after it and would be lost without this call.
    flush();
    return out;
}

namespace {

// Keeps the letter case, unlike parse_thumbprints: an entry may be base64, where "a" and "A" are
// different values.
std::vector<std::string> split_list(const std::string& text) {
    std::vector<std::string> out;
    std::string current;
    for (char c : text) {
        if (c == ',' || c == ';' || c == '\n') {
            if (!current.empty()) out.push_back(current);
            current.clear();
        } else if (c != ':' && c != ' ' && c != '\t' && c != '\r') {
            current += c;
        }
    }
    if (!current.empty()) out.push_back(current);
    return out;
}

std::string hex_of(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    // Unsigned, so that b >> 4 stays within 0 to 15; a negative char would index outside the
    // digits. 0xAB gives "AB".
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Standard base64 with padding; empty on any other character.
std::string base64_bytes(const std::string& text) {
    static const std::string ALPHABET =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (text.empty() || text.size() % 4 != 0) return {};
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '=') {
            // Padding is accepted only in the last two positions.
            if (i + 2 < text.size()) return {};
            continue;
        }
        const auto at = ALPHABET.find(text[i]);
        if (at == std::string::npos) return {};
        // Each character adds six bits, and a byte is taken from the top as soon as eight are
        // waiting. Older bits stay in `bits` but the mask drops them. The 43 characters and one
        // "=" of a 32-byte key hash carry 258 bits: 32 bytes, with 2 bits left over and ignored.
        bits = (bits << 6) | static_cast<unsigned>(at);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

}  // namespace

std::vector<std::string> parse_key_pins(const std::string& text) {
    std::vector<std::string> out;
    for (std::string pin : split_list(text)) {
        if (pin.rfind("sha256//", 0) == 0) pin.erase(0, 8);
        // Tested before base64, because 64 hex digits are also well-formed base64. They would
        // decode to 48 bytes and the pin would be dropped.
        const bool hex = pin.size() == 64 &&
                         pin.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
        if (hex) {
            for (char& c : pin) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            out.push_back(pin);
        } else if (const std::string bytes = base64_bytes(pin); bytes.size() == 32) {
            out.push_back(hex_of(bytes));
        }
    }
    return out;
}

Publisher builtin_publisher() {
    Publisher p;
    // Both lists go through their parsers and come out in upper case without blanks or colons,
    // whereas the public key is passed on as written. The revocation limit keeps the default set
    // in Publisher.
    p.thumbprints = parse_thumbprints(VELORIN2_UPDATE_SIGNER_THUMBPRINTS);
    p.key_pins = parse_key_pins(VELORIN2_UPDATE_SIGNER_KEY_PINS);
    p.public_key = VELORIN2_UPDATE_PUBLIC_KEY;
    return p;
}

}  // namespace platform
