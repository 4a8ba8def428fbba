/*
 * Reads and deletes registry values, opening the key afresh in each call and closing it on return.
 * Names and text cross between the callers' strings and Windows' wide ones at this boundary. The
 * reading functions return nullopt when the key cannot be opened, which callers can tell from a
 * key that is merely empty. Both value readers ask for the size first, fetch the data second and
 * share make_value to interpret it.
 */
#include <windows.h>

#include "platform/registry.h"
#include "platform/win32/wide_text.h"

namespace platform::registry {

namespace {

using win32::narrow;
using win32::widen;

HKEY root_of(Hive hive) {
    return hive == Hive::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

// Owns an opened key. Opening fails as a whole when any requested right is refused, so test the
// object before using get().
class Key {
  public:
    Key(Hive hive, const std::string& path, REGSAM access) {
        const std::wstring p = widen(path);
        if (RegOpenKeyExW(root_of(hive), p.c_str(), 0, access, &key_) != ERROR_SUCCESS) {
            key_ = nullptr;
        }
    }
    ~Key() {
        if (key_) RegCloseKey(key_);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    explicit operator bool() const { return key_ != nullptr; }
    HKEY get() const { return key_; }

  private:
    HKEY key_ = nullptr;
};

// Registry text may lack its terminating NUL, or carry several.
std::string text_of(const std::vector<BYTE>& data, DWORD size) {
    const auto* w = reinterpret_cast<const wchar_t*>(data.data());
    // The size is in bytes: "abc" stored with two NULs takes 10, which is 5 characters, trimmed to
    // 3. An odd last byte is dropped by the division.
    std::size_t len = size / sizeof(wchar_t);
    while (len > 0 && w[len - 1] == L'\0') --len;
    return narrow(std::wstring_view(w, len));
}

Value make_value(std::string name, DWORD type, const std::vector<BYTE>& data, DWORD size) {
    Value v;
    v.name = std::move(name);
    // Other types keep their name but get no text. Variables such as %TEMP% in a REG_EXPAND_SZ
    // value are left unexpanded.
    v.is_text = type == REG_SZ || type == REG_EXPAND_SZ;
    if (v.is_text) v.text = text_of(data, size);
    return v;
}

}  // namespace

std::optional<std::vector<std::string>> subkey_names(Hive hive, const std::string& key_path) {
    Key key(hive, key_path, KEY_READ);
    if (!key) return std::nullopt;
    std::vector<std::string> names;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        // Reset on each pass because the call replaces it with the length found. Key names have at
        // most 255 characters, plus the NUL.
        DWORD len = 256;
        if (RegEnumKeyExW(key.get(), i, name, &len, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        names.push_back(narrow(std::wstring_view(name, len)));
    }
    return names;
}

std::optional<Value> read_value(Hive hive, const std::string& key_path, const std::string& name) {
    Key key(hive, key_path, KEY_READ);
    if (!key) return std::nullopt;
    const std::wstring wname = widen(name);
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key.get(), wname.c_str(), nullptr, &type, nullptr, &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    // The spare character keeps data() non-null for an empty value; a null buffer would turn the
    // next call into another size query.
    std::vector<BYTE> data(size + sizeof(wchar_t));
    if (RegQueryValueExW(key.get(), wname.c_str(), nullptr, &type, data.data(), &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    return make_value(name, type, data, size);
}

std::optional<std::vector<Value>> values_if_writable(Hive hive, const std::string& key_path) {
    // Asking for KEY_SET_VALUE is the whole writability test; nothing is written.
    Key key(hive, key_path, KEY_READ | KEY_SET_VALUE);
    if (!key) return std::nullopt;
    std::vector<Value> out;
    for (DWORD i = 0;; ++i) {
        wchar_t name[16384];
        DWORD name_len = 16384;
        DWORD type = 0, size = 0;
        if (RegEnumValueW(key.get(), i, name, &name_len, nullptr, &type, nullptr, &size) !=
            ERROR_SUCCESS) {
            break;
        }
        std::vector<BYTE> data(size + sizeof(wchar_t));
        // The size query above overwrote this with the name's length, which leaves no room for the
        // NUL.
        name_len = 16384;
        if (RegEnumValueW(key.get(), i, name, &name_len, nullptr, &type, data.data(), &size) !=
            ERROR_SUCCESS) {
            break;
        }
        out.push_back(make_value(narrow(std::wstring_view(name, name_len)), type, data, size));
    }
    return out;
}

bool delete_value(Hive hive, const std::string& key_path, const std::string& name,
                  std::string& error) {
    Key key(hive, key_path, KEY_SET_VALUE);
    if (!key) {
        error = "ouverture de la clé refusée";
        return false;
    }
    const std::wstring wname = widen(name);
    // Registry calls return their error code instead of setting GetLastError. A value that does
    // not exist counts as a failure, "erreur 2".
    const LSTATUS rc = RegDeleteValueW(key.get(), wname.c_str());
    if (rc != ERROR_SUCCESS) {
        error = "erreur " + std::to_string(rc);
        return false;
    }
    return true;
}

}  // namespace platform::registry
