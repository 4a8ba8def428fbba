// The program's strings are UTF-8 std::string; Qt wants QString. One conversion for all.
#pragma once

#include <QString>
#include <string_view>

inline QString to_qstring(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
