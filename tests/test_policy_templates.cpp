// The administrative templates the build writes: well-formed, naming only keys and values the
// program reads, and every text and presentation they refer to present in both languages.
#include <gtest/gtest.h>

#include <QFile>
#include <QXmlStreamReader>

#include <map>
#include <set>

#include "core/policy_table.h"

namespace {

// Reads the ADMX and ADML templates as flat lists of elements and compares them with the program's
// policy table and with each other. read_xml keeps the elements in document order without their
// nesting, so the first test works out from the neighbours which policy or item an element belongs
// to. reference() then takes the id out of a text or presentation reference. With those ids the
// tests check the offered values and look for each text in both languages.
struct Document {
    bool ok = false;
    std::string error;
    // Every element: name and attributes.
    std::vector<std::pair<QString, QXmlStreamAttributes>> elements;
    // Text inside <string>/<presentation> (ids).
};

Document read_xml(const QString& path) {
    Document doc;
    QFile file(path);
    // A file that cannot be opened returns with ok still false, so callers assert on ok and print
    // error before using the elements.
    if (!file.open(QIODevice::ReadOnly)) {
        doc.error = "cannot open " + path.toStdString();
        return doc;
    }
    QXmlStreamReader xml(&file);
    // atEnd() also turns true on a parse error, so a malformed file ends the loop; hasError()
    // below tells the two endings apart.
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement)
            doc.elements.emplace_back(xml.name().toString(), xml.attributes());
    }
    doc.ok = !xml.hasError();
    if (xml.hasError())
        doc.error =
            xml.errorString().toStdString() + " at line " + std::to_string(xml.lineNumber());
    return doc;
}

QString dir() {
    // The macro must expand to a string literal, since QStringLiteral works on literals only.
    return QStringLiteral(VELORIN2_ADMX_DIR);
}

// "$(string.x)" -> "x" for the given kind.
std::optional<QString> reference(const QString& value, const QString& kind) {
    const QString prefix = "$(" + kind + ".";
    if (!value.startsWith(prefix) || !value.endsWith(')')) return std::nullopt;
    // For \"$(string.updates_off)\" the prefix has 9 of the 21 characters; leaving out the closing
    // bracket as well, the 11 of updates_off remain.
    return value.mid(prefix.size(), value.size() - prefix.size() - 1);
}

}  // namespace

TEST(PolicyTemplates, KeysAndValueNamesAreThoseTheProgramReads) {
    const Document admx = read_xml(dir() + "/Velorin2.admx");
    ASSERT_TRUE(admx.ok) << admx.error;
    const QString mandatory = QString::fromStdString(policy::registry_key());
    const QString recommended = QString::fromStdString(policy::recommended_registry_key());
    std::set<std::string> read_by_program;
    for (const policy::Definition& d : policy::definitions()) read_by_program.insert(d.name);

    std::map<QString, std::set<std::string>> named_under;  // key -> value names
    QString current_key;
    for (const auto& [name, attrs] : admx.elements) {
        if (name == QLatin1String("policy")) {
            // Kept until the next policy element: the enum and text elements inside a policy carry
            // no key of their own and are counted under this one.
            current_key = attrs.value("key").toString();
            EXPECT_TRUE(current_key == mandatory || current_key == recommended)
                << current_key.toStdString();
            // \"Both\" offers the policy for the machine and for the user, matching the two levels
            // the program reads.
            EXPECT_EQ(attrs.value("class"), QLatin1String("Both"));
            if (attrs.hasAttribute("valueName"))
                named_under[current_key].insert(attrs.value("valueName").toString().toStdString());
        } else if (attrs.hasAttribute("valueName")) {  // enum, text elements
            named_under[current_key].insert(attrs.value("valueName").toString().toStdString());
        }
    }
    // Each name once as mandatory and once as recommended, and nothing else.
    EXPECT_EQ(named_under[mandatory], read_by_program);
    EXPECT_EQ(named_under[recommended], read_by_program);
    // The lookups above create a missing entry, so the size is at least 2 by now; a larger one
    // means that a policy wrote to some other key.
    EXPECT_EQ(named_under.size(), 2u);

    // Every value a choice offers is one the program takes.
    QString policy_name;
    for (std::size_t i = 0; i < admx.elements.size(); ++i) {
        const auto& [name, attrs] = admx.elements[i];
        if (name == QLatin1String("enum")) policy_name = attrs.value("valueName").toString();
        // A choice is written as item, value, string, one inside the other. In the flat list that
        // puts value one place back and the item with its display name two places back.
        if (name == QLatin1String("string") && i > 0 &&
            admx.elements[i - 1].first == QLatin1String("value")) {
            // The text of <string> is not kept by read_xml: re-read the item's display name.
            const QString display = admx.elements[i - 2].second.value("displayName").toString();
            const auto id = reference(display, "string");
            ASSERT_TRUE(id) << display.toStdString();
            // The id is the policy's name, one separator and the value: with updates (7
            // characters), updates_off is cut from position 8 and gives off.
            const QString value = id->mid(policy_name.size() + 1);
            const policy::Definition* d = policy::find(policy_name.toStdString());
            ASSERT_NE(d, nullptr);
            EXPECT_TRUE(policy::accept(*d, value.toStdString()).has_value()) << id->toStdString();
        }
    }
}

TEST(PolicyTemplates, EveryTextAndPresentationResolvesInBothLanguages) {
    const Document admx = read_xml(dir() + "/Velorin2.admx");
    ASSERT_TRUE(admx.ok) << admx.error;
    std::set<QString> strings, presentations;
    for (const auto& element : admx.elements) {
        // References are picked up from any attribute of any element, so a new kind of element
        // needs no change here.
        for (const QXmlStreamAttribute& a : element.second) {
            if (auto id = reference(a.value().toString(), "string")) strings.insert(*id);
            if (auto id = reference(a.value().toString(), "presentation"))
                presentations.insert(*id);
        }
    }
    // With nothing collected the loops below would pass without checking anything, so empty sets
    // stop the test.
    ASSERT_FALSE(strings.empty());
    ASSERT_FALSE(presentations.empty());
    for (const char* language : {"en-US", "fr-FR"}) {
        SCOPED_TRACE(language);
        const Document adml = read_xml(dir() + "/" + language + "/Velorin2.adml");
        ASSERT_TRUE(adml.ok) << adml.error;
        std::set<QString> defined_strings, defined_presentations;
        for (const auto& [name, attrs] : adml.elements) {
            if (name == QLatin1String("string"))
                defined_strings.insert(attrs.value("id").toString());
            if (name == QLatin1String("presentation"))
                defined_presentations.insert(attrs.value("id").toString());
        }
        // The check runs from reference to definition only: a text that is defined but not used
        // passes.
        for (const QString& id : strings)
            EXPECT_TRUE(defined_strings.count(id)) << "string " << id.toStdString();
        for (const QString& id : presentations)
            EXPECT_TRUE(defined_presentations.count(id)) << "presentation " << id.toStdString();
    }
}
