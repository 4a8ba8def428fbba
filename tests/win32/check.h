#pragma once
// A small check harness for the Windows test program (the cross compiler has no test framework):
// one line per check, a non-zero exit status when any check failed.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>

namespace wcheck {

void report(bool ok, const char* file, int line, const std::string& what,
            const std::string& detail = {});
// A check that cannot run here (an API the system lacks): printed, not counted as a failure.
void skip(const std::string& what, const std::string& why);
// A line of information (what the system answered), never a failure.
void note(const std::string& text);
int failures();

inline std::string describe(const std::string& s) {
    return "\"" + s + "\"";
}
inline std::string describe(const char* s) {
    return describe(std::string(s));
}
inline std::string describe(bool b) {
    return b ? "true" : "false";
}
inline std::string describe(const std::optional<std::string>& s) {
    return s ? describe(*s) : "(none)";
}
template <class T, std::enable_if_t<std::is_arithmetic_v<T>, int> = 0>
std::string describe(T v) {
    return std::to_string(v);
}

template <class A, class B>
void report_eq(const A& a, const B& b, const char* file, int line, const char* what) {
    const bool ok = a == b;
    report(ok, file, line, what, ok ? std::string() : describe(a) + " vs " + describe(b));
}

// Polls `done` until it holds or `limit` passes; true when it held.
bool wait_until(std::chrono::milliseconds limit, const std::function<bool()>& done);

}  // namespace wcheck

#define CHECK(cond) ::wcheck::report(static_cast<bool>(cond), __FILE__, __LINE__, #cond)
#define CHECK_MSG(cond, detail) \
    ::wcheck::report(static_cast<bool>(cond), __FILE__, __LINE__, #cond, detail)
#define CHECK_EQ(a, b) ::wcheck::report_eq((a), (b), __FILE__, __LINE__, #a " == " #b)
