#pragma once
// Finding the client code in the text of a legacy "config.ini": decoding the file, the keys that
// hold the code, and the raw text pass that also finds a code written in a comment. Pure text
// work, linear in the size of the file.
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/ini_reader.h"

namespace legacy_client_code {

// Normalised INI keys that hold the client code.
const std::set<std::string>& client_key_normals();
// Lower case, then only a-z and 0-9 ("Client_Code" -> "clientcode").
std::string key_normal(std::string_view key);
// UTF-16 with its byte-order mark, else UTF-8 (mark skipped), else Windows-1252.
std::string decode_text(const std::string& bytes);
// The keys pass: "DEFAULT" first, then each section, all in file order.
std::optional<std::string> from_keys(const ini::Document& doc);
// The raw text pass: "client code", "code client", "numero client" (any case, any or no blanks
// between the words), then "=" or ":", then a run of ASCII letters and digits.
std::optional<std::string> from_text(std::string_view text);

}  // namespace legacy_client_code
