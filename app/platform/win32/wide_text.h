#pragma once
// UTF-8 <-> UTF-16 for the Win32 implementations (the wide API speaks UTF-16, the rest of the
// program UTF-8). Invalid input yields what the system conversion makes of it; empty stays empty.
#include <string>
#include <string_view>

namespace platform::win32 {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);
// A zero-terminated text; null gives "".
std::string narrow(const wchar_t* utf16);

}  // namespace platform::win32
