// The distributor's records read from JSON: every field missing, of the wrong type, or set, and
// the record of defaults for a value that is no object.
#include <gtest/gtest.h>

#include "core/records.h"

using records::Json;

namespace {

// One value of each JSON kind other than an object: null, number, string, array and boolean. The
// tests feed them to the parsers, which must answer with defaults instead of throwing.
const std::vector<Json> NOT_RECORDS = {nullptr, 5, "texte", Json::array({1}), true};

TEST(ActionButtonRecord, FieldsTable) {
    using A = records::ActionType;
    // What a row does not name is what a record without that field gives.
    struct Case {
        // Both the input of the parser and, through dump(), the text that tells which row failed,
        // since the rows carry no name.
        Json record;
        // The identifier as text. An id of 0 or "" counts as missing and technical_id takes its
        // place, so {"id": 0, "technical_id": "t"} gives "t", while 12 wins over "t". Numbers are
        // turned into text: 9 gives "9".
        std::string id_text;
        // An empty label falls back to name. A label of 42 is not a wrong type to skip: it becomes
        // "42" and name is not consulted.
        std::string label;
        // A null colour reads as no colour at all, the same as a missing one, and not as an empty
        // string.
        std::optional<std::string> colour;
        // icon_type is lowercased. What happens to icon_value depends on it: for fontawesome the
        // name is lowercased too, for image the name stays as received, spaces included, and
        // image_url holds the trimmed address. An image whose value is the number 7 keeps "7" as
        // its name but gets no image_url.
        std::string icon_type, icon_name, image_url;
        // action_type decides when it is filled, even with a behavior beside it. An unknown one
        // such as "foo" gives Unsupported and does not fall back. Only when it is empty or missing
        // is behavior read, trimmed and in any case, so " Generic " gives GenericRequest; a
        // behavior of 3 leaves the default.
        A action = A::SupportTicket;
        // The first spelling with something other than spaces wins, and its value is trimmed: a
        // fallback_email of two spaces is passed over for fallbackEmail.
        std::string fallback_email;
    };
    const std::vector<Case> cases = {
        {.record = Json::object()},
        {.record = {{"id", 12}, {"technical_id", "t"}}, .id_text = "12"},
        {.record = {{"id", 0}, {"technical_id", "t"}}, .id_text = "t"},
        {.record = {{"id", ""}, {"technical_id", 9}}, .id_text = "9"},
        {.record = {{"label", ""}, {"name", "Par nom"}}, .label = "Par nom"},
        {.record = {{"label", 42}, {"name", "N"}}, .label = "42"},
        {.record = {{"color", nullptr}}},
        {.record = {{"color", 42}}, .colour = "42"},
        {.record = {{"icon_type", "FontAwesome"}, {"icon_value", "FA-BUG"}},
         .icon_type = "fontawesome",
         .icon_name = "fa-bug"},
        {.record = {{"icon_type", "Image"}, {"icon_value", " https://x.test/a.png "}},
         .icon_type = "image",
         .icon_name = " https://x.test/a.png ",
         .image_url = "https://x.test/a.png"},
        {.record = {{"icon_type", "image"}, {"icon_value", 7}},
         .icon_type = "image",
         .icon_name = "7"},
        {.record = {{"action_type", "create_odoo_activity"}, {"behavior", "generic"}},
         .action = A::OdooActivity},
        {.record = {{"action_type", "foo"}}, .action = A::Unsupported},
        {.record = {{"action_type", ""}, {"behavior", " Generic "}}, .action = A::GenericRequest},
        {.record = {{"behavior", 3}}},
        {.record = {{"degraded_email", " b@x.test "}, {"fallbackEmail", "c@x.test"}},
         .fallback_email = "b@x.test"},
        {.record = {{"fallback_email", "  "}, {"fallbackEmail", "c@x.test"}},
         .fallback_email = "c@x.test"},
    };
    for (const auto& c : cases) {
        const records::ActionButton b = records::parse_action_button(c.record);
        EXPECT_EQ(b.id.text(), c.id_text) << c.record.dump();
        EXPECT_EQ(b.label, c.label) << c.record.dump();
        EXPECT_EQ(b.colour, c.colour) << c.record.dump();
        EXPECT_EQ(b.icon_type, c.icon_type) << c.record.dump();
        EXPECT_EQ(b.icon_name, c.icon_name) << c.record.dump();
        EXPECT_EQ(b.image_url, c.image_url) << c.record.dump();
        EXPECT_EQ(b.action_type, c.action) << c.record.dump();
        EXPECT_EQ(b.fallback_email, c.fallback_email) << c.record.dump();
        // The stored record must equal the input exactly, without the trimming, lowercasing or
        // fallbacks applied to the fields.
        EXPECT_EQ(b.record, c.record) << "kept as read for the outbox";
    }
    for (const Json& value : NOT_RECORDS) {
        const records::ActionButton b = records::parse_action_button(value);
        EXPECT_TRUE(b.id.empty()) << value.dump();
        EXPECT_EQ(b.action_type, A::SupportTicket) << value.dump();
        // For a value that is no object the kept record is an empty object, not the value itself,
        // so later code can look up keys in it.
        EXPECT_EQ(b.record, Json::object()) << value.dump();
    }
}

TEST(ActionButtonRecord, IdentifiersKeepTheirType) {
    const auto number = records::parse_action_button({{"id", 7}});
    const auto text = records::parse_action_button({{"id", "7"}});
    EXPECT_EQ(number.id.text(), text.id.text());
    // Equality looks at the JSON type as well as the text: 7 and "7" print alike but are two
    // identifiers. Comparing text() alone would merge them.
    EXPECT_FALSE(number.id == text.id);
    EXPECT_EQ(number.id.number(), 7);
    // A missing ticket_type_value and an explicit null are told apart: the first gives an empty
    // optional, the second an optional that holds a JSON null.
    EXPECT_FALSE(records::parse_action_button(Json::object()).ticket_type_value.has_value());
    const auto with_null = records::parse_action_button({{"ticket_type_value", nullptr}});
    ASSERT_TRUE(with_null.ticket_type_value.has_value());
    EXPECT_TRUE(with_null.ticket_type_value->json().is_null());
    // Elements that are no objects are dropped, not turned into default buttons, so four elements
    // give two buttons and the one with id 2 moves up to index 1.
    const auto listed =
        records::parse_action_buttons(Json::array({{{"id", 1}}, 5, "x", {{"id", 2}}}));
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[1].id.text(), "2");
    EXPECT_TRUE(records::parse_action_buttons(Json::object()).empty());
}

TEST(DistributorMessageRecord, FieldsTable) {
    using S = records::Severity;
    // What a row does not name is what a record without that field gives.
    struct Case {
        Json record;
        // A null title gives the default, but an empty one is kept as an empty title. Numeric
        // content becomes text.
        std::string title = "Information", content;
        // One severity field is read twice, into severity and exact_severity. For " WARNING " the
        // first is Warning and the second stays Info. A value of the wrong type, such as 5, gives
        // Info for both.
        S banner = S::Info, dialog = S::Info;
        // The mode is kept as received, spaces and capitals included; only a missing or null one
        // becomes "info".
        std::string mode = "info";
        // True when the mode is "confirm" once trimmed and lowercased, or when force_popup is
        // truthy: 1 is enough without a mode, while "" is not, and "block" alone does not count.
        bool before_action = false;
        // link_url and link_label take precedence over url and url_label, and an empty link_url
        // lets url through. The addresses are trimmed.
        std::string link_url, link_label = "Plus d'informations", logo_url;
    };
    const std::vector<Case> cases = {
        {.record = Json::object()},
        {.record = {{"title", nullptr}, {"content", 3}}, .content = "3"},
        {.record = {{"title", ""}}, .title = ""},
        {.record = {{"severity", "warning"}}, .banner = S::Warning, .dialog = S::Warning},
        // The banner reads the severity in any case, the dialog exactly as received.
        {.record = {{"severity", " WARNING "}}, .banner = S::Warning},
        {.record = {{"severity", "Critical"}}, .banner = S::Critical},
        {.record = {{"severity", 5}}},
        {.record = {{"display_mode", " Confirm "}}, .mode = " Confirm ", .before_action = true},
        {.record = {{"display_mode", nullptr}, {"force_popup", 1}}, .before_action = true},
        {.record = {{"display_mode", "block"}, {"force_popup", ""}}, .mode = "block"},
        {.record = {{"link_url", ""}, {"url", " https://x.test "}, {"url_label", "Voir"}},
         .link_url = "https://x.test",
         .link_label = "Voir"},
        {.record = {{"link_url", "https://a.test"}, {"link_label", "A"}, {"url_label", "B"}},
         .link_url = "https://a.test",
         .link_label = "A"},
        {.record = {{"logo_url", " https://l.test/x.png "}}, .logo_url = "https://l.test/x.png"},
    };
    for (const auto& c : cases) {
        const records::DistributorMessage m = records::parse_distributor_message(c.record);
        EXPECT_EQ(m.title, c.title) << c.record.dump();
        EXPECT_EQ(m.content, c.content) << c.record.dump();
        EXPECT_EQ(m.severity, c.banner) << c.record.dump();
        EXPECT_EQ(m.exact_severity, c.dialog) << c.record.dump();
        EXPECT_EQ(m.display_mode, c.mode) << c.record.dump();
        EXPECT_EQ(m.stands_before_action(), c.before_action) << c.record.dump();
        EXPECT_EQ(m.link_url, c.link_url) << c.record.dump();
        EXPECT_EQ(m.link_label, c.link_label) << c.record.dump();
        EXPECT_EQ(m.logo_url, c.logo_url) << c.record.dump();
    }
    // Every element of a list is a message, one of defaults when it is no object.
    const auto listed = records::parse_distributor_messages(Json::array({5, {{"title", "B"}}}));
    // ASSERT rather than EXPECT, since the next lines index the list and would read past its end
    // if it were shorter.
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].title, "Information");
    EXPECT_EQ(listed[1].title, "B");
    for (const Json& value : NOT_RECORDS)
        EXPECT_EQ(records::parse_distributor_message(value).title, "Information") << value.dump();
}

TEST(SmtpSettingsRecord, FieldsTable) {
    struct Case {
        Json record;
        std::string host;
        // Two outcomes must stay distinct. Missing, 0 or "" means the default 587, while something
        // written that is no whole number, such as "abc" or "2.5", gives no port at all. A JSON
        // number is truncated instead: 25.9 gives 25.
        std::optional<long> port;
        // port_text keeps what was written, so " 25 " stays with its spaces beside port 25, and 0
        // stays "0" beside port 587. It is empty when the record has no port.
        std::string port_text, from;
        // TLS is on when the field is missing but off when it is null or 0. Any non-empty text
        // counts as true here, "oui" included. The rows are positional, so swapping these two
        // would still compile.
        bool tls, ssl;
    };
    const std::vector<Case> cases = {
        {Json::object(), "", 587, "", "", true, false},
        {{{"host", " smtp.x.test "}, {"port", 465}}, "smtp.x.test", 465, "465", "", true, false},
        {{{"port", " 25 "}}, "", 25, " 25 ", "", true, false},
        {{{"port", 0}}, "", 587, "0", "", true, false},
        {{{"port", ""}}, "", 587, "", "", true, false},
        {{{"port", "abc"}}, "", std::nullopt, "abc", "", true, false},
        {{{"port", "2.5"}}, "", std::nullopt, "2.5", "", true, false},
        {{{"port", 25.9}}, "", 25, "25.9", "", true, false},
        // Far out of range: no port (a plain cast would wrap into 587 on a 32-bit long).
        {{{"port", 4294967883LL}}, "", std::nullopt, "4294967883", "", true, false},
        {{{"port", 3e110}}, "", std::nullopt, "3e+110", "", true, false},
        {{{"port", Json::array({1})}}, "", std::nullopt, "[1]", "", true, false},
        {{{"use_tls", 0}, {"use_ssl", "oui"}}, "", 587, "", "", false, true},
        {{{"use_tls", nullptr}}, "", 587, "", "", false, false},
        {{{"from_email", " a@x.test "}, {"host", 5}}, "5", 587, "", "a@x.test", true, false},
    };
    for (const auto& c : cases) {
        const records::SmtpSettings s = records::parse_smtp_settings(c.record);
        EXPECT_EQ(s.host, c.host) << c.record.dump();
        EXPECT_EQ(s.port, c.port) << c.record.dump();
        EXPECT_EQ(s.port_text, c.port_text) << c.record.dump();
        EXPECT_EQ(s.from_email, c.from) << c.record.dump();
        EXPECT_EQ(s.use_tls, c.tls) << c.record.dump();
        EXPECT_EQ(s.use_ssl, c.ssl) << c.record.dump();
    }
    const auto secret = records::parse_smtp_settings({{"user", " u "}, {"password", " p "}});
    EXPECT_EQ(secret.user, "u");
    EXPECT_EQ(secret.password, " p ") << "a password is taken as written";
    for (const Json& value : NOT_RECORDS) {
        const records::SmtpSettings s = records::parse_smtp_settings(value);
        EXPECT_TRUE(s.host.empty()) << value.dump();
        EXPECT_EQ(s.port, 587) << value.dump();
    }
}

TEST(SmallRecords, HotlineAboutAndDistributorEntries) {
    EXPECT_EQ(records::parse_hotline({{"phone", " 01 23 "}}).phone, "01 23");
    EXPECT_EQ(records::parse_hotline({{"phone", 123}}).phone, "123");
    EXPECT_EQ(records::parse_hotline({{"label", "x"}}).phone, "");

    const auto about = records::parse_about_distributor(
        {{"text", " Bonjour "}, {"logo_url", 4}, {"logo_local_path", " /b/l.png "}});
    EXPECT_EQ(about.text, "Bonjour");
    EXPECT_EQ(about.logo_url, "4");
    EXPECT_EQ(about.logo_local_path, "/b/l.png");

    struct Case {
        Json record;
        // The text "4" is read as 4. A missing id also gives 0 here, so 0 alone does not tell an
        // empty identifier.
        std::int64_t id;
        // A missing name is nullopt, while a null one is an empty string.
        std::optional<std::string> name;
        std::string slug;
        // Stricter than use_ssl in the SMTP settings: true and "1" count, but "oui" does not.
        bool beta;
    };
    const std::vector<Case> cases = {
        {Json::object(), 0, std::nullopt, "", false},
        {{{"id", 3}, {"name", "Mari"}, {"slug", "mari"}}, 3, "Mari", "mari", false},
        {{{"id", "4"}, {"name", nullptr}}, 4, "", "", false},
        {{{"is_beta", "1"}}, 0, std::nullopt, "", true},
        {{{"is_beta", true}}, 0, std::nullopt, "", true},
        {{{"is_beta", "oui"}}, 0, std::nullopt, "", false},
        {{{"slug", 12}}, 0, std::nullopt, "12", false},
    };
    for (const auto& c : cases) {
        const records::DistributorEntry e = records::parse_distributor_entry(c.record);
        EXPECT_EQ(e.id.number(), c.id) << c.record.dump();
        EXPECT_EQ(e.name, c.name) << c.record.dump();
        EXPECT_EQ(e.slug, c.slug) << c.record.dump();
        EXPECT_EQ(e.is_beta, c.beta) << c.record.dump();
    }
    for (const Json& value : NOT_RECORDS) {
        EXPECT_EQ(records::parse_hotline(value).phone, "") << value.dump();
        EXPECT_EQ(records::parse_about_distributor(value).text, "") << value.dump();
        EXPECT_TRUE(records::parse_distributor_entry(value).id.empty()) << value.dump();
    }
    // Like the buttons and unlike the messages, a list of entries drops what is no object.
    EXPECT_EQ(records::parse_distributor_entries(Json::array({1, {{"id", 2}}})).size(), 1u);
}

}  // namespace
