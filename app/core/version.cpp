/*
 * Turns version texts into comparable parts and orders them. parse trims and lowers the text,
 * matches it against one pattern and fills a Version from the groups; compare then looks at epoch,
 * release, pre, post, dev and local in that order, and the first difference decides. Numbers stay
 * digit strings all the way, so no integer type limits them. compare relies on the form parse
 * produces, above all on numbers without leading zeros.
 */
#include "core/version.h"

#include <algorithm>
#include <regex>

#include "core/json_fields.h"

namespace version {
namespace {

// Strips leading zeros, which Number's ordering needs: "007" becomes "7", while "000" and an empty
// text become "0".
Number number(const std::string& digits) {
    auto first = digits.find_first_not_of('0');
    return Number{first == std::string::npos ? "0" : digits.substr(first)};
}

// Built once, on the first call, because compiling the expression is costly. A bare "-1" after the
// release is an implicit post number (group 5), so "1.0-1" and "1.0.post1" parse alike.
const std::regex& pattern() {
    // Groups: 1 epoch, 2 release, 3 pre label, 4 pre number, 5 implicit post number,
    // 6 post label, 7 post number, 8 dev label, 9 dev number, 10 local.
    static const std::regex VERSION_PATTERN(
        R"(^(?:([0-9]+)!)?([0-9]+(?:\.[0-9]+)*))"
        R"((?:[-_.]?(alpha|beta|preview|pre|rc|a|b|c)[-_.]?([0-9]+)?)?)"
        R"((?:-([0-9]+)|[-_.]?(post|rev|r)[-_.]?([0-9]+)?)?)"
        R"((?:[-_.]?(dev)[-_.]?([0-9]+)?)?)"
        R"((?:\+([a-z0-9]+(?:[-_.][a-z0-9]+)*))?$)",
        std::regex::ECMAScript | std::regex::optimize);
    return VERSION_PATTERN;
}

int pre_rank(const std::string& label) {
    if (label == "a" || label == "alpha") return 0;
    if (label == "b" || label == "beta") return 1;
    return 2;  // rc, c, pre, preview
}

template <typename T>
int cmp(const T& a, const T& b) {
    auto r = a <=> b;
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// Missing parts sort by the rules of the version form: a dev-only release comes before its
// pre-releases; no pre-release comes after any; no post comes before any; no dev after any.
int compare_pre(const Version& a, const Version& b) {
    // The first value places the version around its pre-releases: 1.0.dev1 gets -1, 1.0a1 gets 0,
    // 1.0 and 1.0.post1 get 1. A version such as 1.0a1.dev2 also gets 0; its dev part is compared
    // later.
    auto key = [](const Version& v) -> std::pair<int, std::optional<std::pair<int, Number>>> {
        if (!v.pre && !v.post && v.dev) return {-1, std::nullopt};
        if (!v.pre) return {1, std::nullopt};
        return {0, v.pre};
    };
    auto ka = key(a), kb = key(b);
    if (ka.first != kb.first) return cmp(ka.first, kb.first);
    // Only rank 0 carries a label and number; for the other ranks the optional read below is
    // empty.
    if (ka.first != 0) return 0;
    if (ka.second->first != kb.second->first) return cmp(ka.second->first, kb.second->first);
    return cmp(ka.second->second, kb.second->second);
}

// missing is the result when only a lacks the number, and its negation applies when only b does.
// With -1 for post, 1.0 sorts before 1.0.post1; with 1 for dev, 1.0 sorts after 1.0.dev1.
int compare_optional(const std::optional<Number>& a, const std::optional<Number>& b, int missing) {
    if (!a && !b) return 0;
    if (!a) return missing;
    if (!b) return -missing;
    return cmp(*a, *b);
}

bool all_digits(const std::string& s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Local labels: numeric segments above alphanumeric ones; a longer label wins a shared prefix.
int compare_local(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        bool na = all_digits(a[i]), nb = all_digits(b[i]);
        if (na != nb) return na ? 1 : -1;
        // Digit segments compare as numbers, so "10" ranks above "9"; as text it would rank below.
        int r = na ? cmp(number(a[i]), number(b[i])) : cmp(a[i], b[i]);
        if (r != 0) return r;
    }
    return cmp(a.size(), b.size());
}

}  // namespace

std::strong_ordering Number::operator<=>(const Number& other) const {
    // Without leading zeros the longer number is the larger, and at equal length text order is
    // numeric order.
    if (digits.size() != other.digits.size()) return digits.size() <=> other.digits.size();
    return digits <=> other.digits;
}

std::optional<Version> parse(const std::string& text) {
    // No real version is that long, and the matcher recurses once per character it repeats.
    constexpr std::size_t MAX_LENGTH = 128;
    std::string s = json_fields::to_lower(json_fields::trim(text));
    if (s.size() > MAX_LENGTH) return std::nullopt;
    if (s.size() >= 2 && s[0] == 'v' && s[1] >= '0' && s[1] <= '9')
        s = json_fields::trim(s.substr(1));
    std::smatch m;
    if (!std::regex_match(s, m, pattern())) return std::nullopt;
    Version v;
    v.epoch = number(m[1].matched ? m[1].str() : "0");
    std::string release = m[2].str();
    for (std::size_t start = 0;;) {
        auto dot = release.find('.', start);
        // For the last part dot is npos, and substr cuts the oversized count at the end of the
        // text. "1.2.0" gives 1, 2, 0, and the loop after this one drops the final 0.
        v.release.push_back(number(release.substr(start, dot - start)));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    while (v.release.size() > 1 && v.release.back().digits == "0") v.release.pop_back();
    if (m[3].matched)
        v.pre = std::make_pair(pre_rank(m[3].str()), number(m[4].matched ? m[4].str() : "0"));
    // The two post spellings are alternatives in the pattern, so at most one of groups 5 and 6
    // matches. A label without a number counts as 0: "1.0.post" equals "1.0.post0".
    if (m[5].matched)
        v.post = number(m[5].str());
    else if (m[6].matched)
        v.post = number(m[7].matched ? m[7].str() : "0");
    if (m[8].matched) v.dev = number(m[9].matched ? m[9].str() : "0");
    if (m[10].matched) {
        static const std::regex SEPARATORS("[-_.]");
        std::string local = m[10].str();
        // The -1 asks for the text between separators: "abc.1-2" gives "abc", "1", "2". The
        // iterator points into local, which must therefore be a named string that outlives the
        // loop.
        for (std::sregex_token_iterator it(local.begin(), local.end(), SEPARATORS, -1), end;
             it != end; ++it)
            v.local.push_back(it->str());
    }
    return v;
}

int compare(const Version& a, const Version& b) {
    if (int r = cmp(a.epoch, b.epoch)) return r;
    // Release numbers: a missing trailing number counts as 0 (zeros were trimmed).
    std::size_t n = std::max(a.release.size(), b.release.size());
    for (std::size_t i = 0; i < n; ++i) {
        Number x = i < a.release.size() ? a.release[i] : Number{"0"};
        Number y = i < b.release.size() ? b.release[i] : Number{"0"};
        if (int r = cmp(x, y)) return r;
    }
    if (int r = compare_pre(a, b)) return r;
    if (int r = compare_optional(a.post, b.post, -1)) return r;
    if (int r = compare_optional(a.dev, b.dev, 1)) return r;
    // A local label ranks above the same version without one: 1.0 is below 1.0+1.
    if (a.local.empty() != b.local.empty()) return a.local.empty() ? -1 : 1;
    return compare_local(a.local, b.local);
}

std::optional<int> compare_texts(const std::string& a, const std::string& b) {
    auto va = parse(a), vb = parse(b);
    if (!va || !vb) return std::nullopt;
    return compare(*va, *vb);
}

}  // namespace version
