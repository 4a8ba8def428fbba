// Outside JSON read with limits: nesting, size and text length are checked while parsing.
#include <gtest/gtest.h>

#include <fstream>

#include "core/bounded_json.h"
#include "core/config_manager.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using bounded_json::Failure;
using bounded_json::Json;

// Alternates objects and arrays, starting with an object: nested(2) gives {"k":[1]}. The closing
// loop tests i before decrementing it, so the unsigned counter visits levels - 1 down to 0 and the
// brackets close in reverse order.
std::string nested(std::size_t levels, const std::string& inner = "1") {
    std::string s;
    for (std::size_t i = 0; i < levels; ++i) s += (i % 2) ? "[" : "{\"k\":";
    s += inner;
    for (std::size_t i = levels; i-- > 0;) s += (i % 2) ? "]" : "}";
    return s;
}

// Binary mode keeps the byte count exact, which the size limits depend on. The temporary stream is
// closed at the end of the statement, so the file is complete when the caller reads it.
void write(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

TEST(BoundedJson, LimitsAreCheckedWhileParsing) {
    // In order: 1000 bytes in total, 8 levels of nesting, 10 bytes for one text.
    const bounded_json::Limits limits{1000, 8, 10};
    struct Case {
        std::string text;
        Failure expected;
    };
    // Cases sit on both sides of each limit: 8 levels pass and 9 fail, a text of 10 bytes passes
    // and one of 11 fails, for keys as for values. 500 + 500 brackets make exactly 1000 bytes,
    // which the size limit still allows, so that input is refused for depth; the 400000-byte one
    // is refused for size.
    const Case cases[] = {
        {nested(8), Failure::None},
        {nested(9), Failure::TooDeep},
        {std::string(200000, '[') + std::string(200000, ']'), Failure::TooLarge},
        {std::string(500, '[') + std::string(500, ']'), Failure::TooDeep},
        {R"({"a": "0123456789"})", Failure::None},
        {R"({"a": "0123456789x"})", Failure::TextTooLong},
        {R"({"0123456789x": 1})", Failure::TextTooLong},
        {"\xEF\xBB\xBF{\"a\": 1}", Failure::None},
        {R"({"a": )", Failure::Invalid},
        {"", Failure::Invalid},
        {R"({"a": "\xFF"})", Failure::Invalid},
    };
    for (const Case& c : cases) {
        const bounded_json::Result r = bounded_json::parse(c.text, limits);
        EXPECT_EQ(r.failure, c.expected) << c.text.substr(0, 60);
        // A failed parse must leave a discarded value, not the part read so far.
        EXPECT_EQ(r.value.is_discarded(), c.expected != Failure::None);
    }
    EXPECT_EQ(bounded_json::parse(nested(8), limits).value, Json::parse(nested(8)));
}

TEST(BoundedJson, FilesAreReadUpToTheirLimitOnly) {
    test::TempDir tmp;
    write(tmp / "small.json", R"({"a": 1})");
    write(tmp / "big.json", "{\"a\": \"" + std::string(5000, 'x') + "\"}");
    EXPECT_TRUE(bounded_json::parse_file(tmp / "small.json", {100}).ok());
    EXPECT_EQ(bounded_json::parse_file(tmp / "big.json", {100}).failure, Failure::TooLarge);
    EXPECT_EQ(bounded_json::parse_file(tmp / "absent.json", {100}).failure, Failure::Unreadable);
    bool too_large = false;
    // The flag tells a file over the limit from one that cannot be read, since the return value is
    // false in both cases.
    EXPECT_FALSE(bounded_json::read_file(tmp / "big.json", 100, &too_large));
    EXPECT_TRUE(too_large);
    // The text is exactly 8 bytes long, so a file equal to the limit is still read.
    EXPECT_EQ(bounded_json::read_file(tmp / "small.json", 8), R"({"a": 1})");
}

// A configuration file over the limits counts as damaged: its keys keep their defaults.
TEST(BoundedJson, ConfigurationFilesOverTheLimitsAreIgnored) {
    test::TempDir tmp;
    const fs::path dir = tmp / "Velorin2";
    fs::create_directories(dir);
    // The text is well-formed and names a distributor and a client, so only the nesting can make
    // the store ignore it. The whole file is dropped, not just the key x.
    write(dir / "app_config.json",
          R"({"distributor": "acme", "client_number": "C1", "x": )" + nested(200) + "}");
    write(dir / "dynamic_config.json",
          R"({"buttons": [{"label": ")" + std::string(300 * 1024, 'x') + R"("}]})");
    ConfigManager store(dir);
    EXPECT_FALSE(store.is_configured());
    EXPECT_TRUE(store.value(settings::BUTTONS)
                    .empty());  // a text over the limit: the file counts as damaged

    // A legacy file the same way: nothing is taken over.
    const fs::path legacy_dir = tmp / "legacy";
    fs::create_directories(legacy_dir);
    // The client code stands before the damaged part, yet must not be taken over.
    write(legacy_dir / "config.json",
          R"({"client_code": "C9", "buttons": )" + std::string(100000, '[') + "}");
    ConfigManager legacy(legacy_dir);
    EXPECT_EQ(legacy.value(settings::CLIENT_NUMBER), "");
}

// Whatever an accepted answer brings, the files written from it are read back at the next start
// (the SMTP password is written in a longer, protected form).
TEST(BoundedJson, WhatTheStoreWritesFromAnAcceptedAnswerReadsBack) {
    test::TempDir tmp;
    const std::string longest(bounded_json::MAX_TEXT_BYTES, 'p');
    // Sits right at the limits: the password has the greatest allowed length, and the options, one
    // level short of the maximum, reach it inside the outer object.
    const std::string answer = R"({"success": true, "distributor": "acme", "client_code": "C1",)"
                               R"( "fallback_smtp": {"host": "h", "password": ")" +
                               longest + R"("}, "options": )" +
                               nested(bounded_json::MAX_DEPTH - 1) + "}";
    const bounded_json::Result parsed = bounded_json::parse(answer, bounded_json::CLIENT_CONFIG);
    ASSERT_TRUE(parsed.ok());
    {
        // The inner block destroys this store before the next one opens, so the second can know
        // the values only from the files.
        ConfigManager store(tmp / "Velorin2");
        store.update_from_server_payload(parsed.value);
    }
    ConfigManager again(tmp / "Velorin2");
    EXPECT_TRUE(again.is_configured());
    // Compared inside EXPECT_TRUE, so a failure does not print the very long password text.
    EXPECT_TRUE(again.value(settings::FALLBACK_SMTP)["password"] == longest);
    EXPECT_EQ(again.value(settings::OPTIONS), parsed.value["options"]);
}

}  // namespace
