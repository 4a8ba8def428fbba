/*
 * Feeds INI text to the parser and checks what it accepts and what lookups then return. Most rules
 * of the dialect sit in one table that a single test walks: an entry either has to fail with an
 * error text or has to parse and answer its lookups. The other tests cover what such a table
 * cannot show, namely the order of sections, the line number in an error, the statuses of reading
 * from disk and the UTF-8 helpers.
 */
#include <gtest/gtest.h>

#include "core/ini_reader.h"
#include "support/temp_dir.h"

namespace {

struct Lookup {
    std::string section, key;
    // nullopt means the lookup must find nothing, which differs from the empty string that `k =`
    // yields.
    std::optional<std::string> expected;
};

struct Case {
    const char* name;
    std::string text;
    bool ok;
    std::vector<Lookup> lookups;
};

const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {"equals and colon",
         "[S]\na = 1\nB: two words ; kept\n",
         true,
         {{"S", "a", "1"}, {"S", "b", "two words ; kept"}, {"S", "A", "1"}}},
        {"first delimiter wins",
         "[S]\nurl: http://x=y\nk=a:b\n",
         true,
         {{"S", "url", "http://x=y"}, {"S", "k", "a:b"}}},
        {"comments are whole lines",
         "# top\n[S]\n  ; indented comment\nk = v # not a comment\n",
         true,
         {{"S", "k", "v # not a comment"}}},
        {"default inherited",
         "[DEFAULT]\nd = 1\n[S]\nk = 2\n",
         true,
         {{"S", "d", "1"}, {"S", "k", "2"}, {"DEFAULT", "d", "1"}, {"Other", "d", std::nullopt}}},
        {"own value beats default", "[DEFAULT]\nk = 1\n[S]\nk = 2\n", true, {{"S", "k", "2"}}},
        {"section names keep case",
         "[Velorin]\nk = 1\n",
         true,
         {{"Velorin", "k", "1"}, {"velorin", "k", std::nullopt}}},
        {"continuation lines",
         "[S]\nk = first\n  second\n\n  third\n\nnext = x\n",
         true,
         {{"S", "k", "first\nsecond\n\nthird"}, {"S", "next", "x"}}},
        {"comment inside continuation", "[S]\nk = a\n# c\n  b\n", true, {{"S", "k", "a\nb"}}},
        {"empty value", "[S]\nk =\n", true, {{"S", "k", ""}}},
        {"crlf and cr endings",
         "[S]\r\na = 1\r\nb = 2\rc = 3",
         true,
         {{"S", "a", "1"}, {"S", "b", "2"}, {"S", "c", "3"}}},
        {"bom skipped", "\xEF\xBB\xBF[S]\nk = 1\n", true, {{"S", "k", "1"}}},
        {"header with trailing text", "[S] x\nk = 1\n", true, {{"S", "k", "1"}}},
        {"non-ascii key lower-cased", "[S]\nNUMÉRO = 5\n", true, {{"S", "numéro", "5"}}},
        {"key before any section", "k = 1\n[S]\n", false, {}},
        {"line without delimiter", "[S]\njust words\n", false, {}},
        {"empty key", "[S]\n= v\n", false, {}},
        {"duplicate section", "[S]\n[T]\n[S]\n", false, {}},
        {"duplicate key ignoring case", "[S]\nKey = 1\nkey = 2\n", false, {}},
        {"duplicate default key", "[DEFAULT]\nk = 1\nk = 2\n[S]\n", false, {}},
        {"same key in two sections",
         "[S]\nk = 1\n[T]\nk = 2\n",
         true,
         {{"S", "k", "1"}, {"T", "k", "2"}}},
        {"empty header is not a header", "[]\n", false, {}},
    };
    return table;
}

TEST(IniReader, TableOfDialectCases) {
    for (const auto& c : cases()) {
        const auto r = ini::parse(c.text);
        EXPECT_EQ(r.ok, c.ok) << c.name << ": " << r.error;
        // An entry that should have parsed was already reported above, so its lookups are skipped;
        // they would just repeat that failure.
        if (!r.ok) {
            EXPECT_FALSE(r.error.empty()) << c.name;
            continue;
        }
        for (const auto& l : c.lookups) {
            EXPECT_EQ(r.doc.get(l.section, l.key), l.expected) << c.name << " " << l.key;
        }
    }
}

TEST(IniReader, KeepsFileOrderAndSeparatesDefaults) {
    const auto r = ini::parse("[B]\nz = 1\ny = 2\n[DEFAULT]\nd = 0\n[A]\nx = 3\n");
    ASSERT_TRUE(r.ok) << r.error;
    // Fatal, since the lines below index both sections; the [DEFAULT] block between B and A must
    // not count as a third.
    ASSERT_EQ(r.doc.sections().size(), 2u);
    EXPECT_EQ(r.doc.sections()[0].name, "B");
    // z before y, like B before A, rules out alphabetical sorting.
    EXPECT_EQ(r.doc.sections()[0].items[0].first, "z");
    EXPECT_EQ(r.doc.sections()[0].items[1].first, "y");
    EXPECT_EQ(r.doc.sections()[1].name, "A");
    ASSERT_EQ(r.doc.defaults().items.size(), 1u);
    EXPECT_FALSE(r.doc.has_section("DEFAULT"));
}

TEST(IniReader, SyntaxErrorNamesTheLine) {
    const auto r = ini::parse("[S]\nok = 1\nbroken\n");
    ASSERT_FALSE(r.ok);
    EXPECT_NE(r.error.find("line 3"), std::string::npos) << r.error;
}

TEST(IniReader, FileEncodings) {
    test::TempDir tmp;
    const auto ansi = tmp / "ansi.ini";
    test::write_file(ansi, "[S]\nNom = Soci\xE9t\xE9\n");  // Windows-1252 "Société"
    // The default encoding refuses the file: 0xE9 opens a three-byte UTF-8 sequence, and the t
    // after it is no continuation byte.
    EXPECT_EQ(ini::read_file(ansi).status, ini::ReadStatus::NotUtf8);
    const auto r = ini::read_file(ansi, ini::Encoding::Utf8OrWindows1252);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.doc.get("S", "nom"), "Soci\xC3\xA9t\xC3\xA9");

    const auto utf8 = tmp / "utf8.ini";
    test::write_file(utf8, "\xEF\xBB\xBF[S]\nNom = Soci\xC3\xA9t\xC3\xA9\n");
    // With the fallback allowed, valid UTF-8 must still pass unchanged; taking C3 A9 for
    // Windows-1252 would turn é into two characters.
    const auto u = ini::read_file(utf8, ini::Encoding::Utf8OrWindows1252);
    ASSERT_TRUE(u.ok()) << u.error;
    EXPECT_EQ(u.doc.get("S", "nom"), "Soci\xC3\xA9t\xC3\xA9");

    EXPECT_EQ(ini::read_file(tmp / "missing.ini").status, ini::ReadStatus::CannotOpen);
    EXPECT_EQ(ini::read_file(tmp.path()).status, ini::ReadStatus::CannotOpen);
    test::write_file(tmp / "bad.ini", "k = 1\n");
    EXPECT_EQ(ini::read_file(tmp / "bad.ini").status, ini::ReadStatus::SyntaxError);
}

TEST(IniReader, Utf8Helpers) {
    EXPECT_TRUE(ini::is_valid_utf8("abc \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"));
    // In turn: a lead byte without its followers, a cut two-byte sequence, an overlong slash, the
    // surrogate U+D800, and U+110000, one past the last code point.
    for (const char* bad : {"\xE9", "\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80"}) {
        EXPECT_FALSE(ini::is_valid_utf8(bad)) << bad;
    }
    // 80 and 9C are the euro sign and œ here, whereas Latin-1 has control codes there, so a plain
    // byte-to-code-point copy would fail.
    EXPECT_EQ(ini::windows1252_to_utf8("\x80\x9C\xE9"), "\xE2\x82\xAC\xC5\x93\xC3\xA9");
    // One bad byte becomes one U+FFFD; the z must not be swallowed although E9 announces two more
    // bytes.
    EXPECT_EQ(ini::utf8_replace_invalid("a\xE9z"), "a\xEF\xBF\xBDz");
}

}  // namespace
