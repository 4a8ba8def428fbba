// The publisher settings built into the program, shared by both systems.
#include <cctype>

#include "platform/code_signature.h"

#ifndef VELORIN2_UPDATE_PUBLIC_KEY
#define VELORIN2_UPDATE_PUBLIC_KEY ""
#endif
#ifndef VELORIN2_UPDATE_SIGNER_THUMBPRINTS
#define VELORIN2_UPDATE_SIGNER_THUMBPRINTS ""
#endif
#ifndef VELORIN2_UPDATE_SIGNER_SUBJECT
#define VELORIN2_UPDATE_SIGNER_SUBJECT ""
#endif
#ifndef VELORIN2_UPDATE_SIGNER_ISSUER
#define VELORIN2_UPDATE_SIGNER_ISSUER ""
#endif

namespace platform {

std::vector<std::string> parse_thumbprints(const std::string& text) {
    std::vector<std::string> out;
    std::string current;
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
    flush();
    return out;
}

Publisher builtin_publisher() {
    Publisher p;
    p.thumbprints = parse_thumbprints(VELORIN2_UPDATE_SIGNER_THUMBPRINTS);
    p.subject = VELORIN2_UPDATE_SIGNER_SUBJECT;
    p.issuer = VELORIN2_UPDATE_SIGNER_ISSUER;
    p.public_key = VELORIN2_UPDATE_PUBLIC_KEY;
    return p;
}

}  // namespace platform
