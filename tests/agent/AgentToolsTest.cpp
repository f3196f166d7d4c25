/*
 * Pins down what the model is offered: which tools appear for a given task, the exact JSON of
 * their schemas and the labels shown for them. The registry is the common source, so the tests
 * compare the offer, the lookup by name and the labels against it. The offer is used by position
 * in the schema test, so a change in the registry's order shows up there as well.
 */
#include "agent/AgentTools.h"

#include "i18n/I18n.h"
#include "support/EnglishTexts.h"

#include <gtest/gtest.h>

namespace {

// Keeps the order of the schemas, so comparing the lists also checks the order in which tools are
// offered.
QStringList agentToolNames(const Json& schemas) {
    QStringList names;
    for (const Json& schema : schemas) {
        names.append(json::toQString(schema.at("name").get<std::string>()));
    }
    return names;
}

} // namespace

TEST(AgentTools, TheOfferLeavesOutProjectToolsWithoutAProjectAndSearchUntilItIsReady) {
    struct Case {
        bool hasProject;
        bool searchReady;
        QStringList names;
    };
    // The two flags act independently: one adds search_web at the front, the other puts the two
    // project tools before save_artifact. Reading a page and saving a file are offered in all four
    // cases.
    const std::vector<Case> cases{
        {false, false, {"read_webpage", "save_artifact"}},
        {false, true, {"search_web", "read_webpage", "save_artifact"}},
        {true, false, {"read_webpage", "search_project", "read_project_document", "save_artifact"}},
        {true,
         true,
         {"search_web", "read_webpage", "search_project", "read_project_document",
          "save_artifact"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(agentToolNames(agentTools(c.hasProject, c.searchReady)), c.names)
            << c.hasProject << c.searchReady;
    }
    QStringList registryNames;
    for (const auto& [name, definition] : agentToolRegistry()) {
        registryNames.append(name);
        // Compares addresses, so the lookup must return the registry's own entry and not a copy,
        // and the registry must be the same object on each call.
        EXPECT_EQ(agentTool(name), &definition);
        EXPECT_TRUE(definition.handler);
    }
    // The last case has both flags set, so its offer must name exactly what the registry holds, in
    // the same order.
    EXPECT_EQ(registryNames, cases.back().names);
    // Names are matched with their case, so a capital letter is enough to make a tool unknown.
    EXPECT_EQ(agentTool(QStringLiteral("Save_artifact")), nullptr);
}

// With both flags set the positions are fixed, from search_web at 0 to save_artifact at 4.
// Comparing dumped text covers the order of the keys, which comparing parsed values might not.
TEST(AgentTools, SchemasAreTheirGoldenTextByteForByte) {
    const Json offered = agentTools(true, true);
    EXPECT_EQ(json::dump(offered.at(4)),
              QByteArray(
                  R"({"name":"save_artifact","description":"Save a real local file. Name must end )"
                  R"(in .md, .pdf, .docx, .csv or .xlsx. Supply Markdown content for MD/PDF/Word, )"
                  R"(or valid quoted CSV content for CSV/Excel. No binary, Base64 or raw XML.",)"
                  R"("parameters":{"type":"object","properties":{"name":{"type":"string",)"
                  R"("maxLength":100},"content":{"type":"string","maxLength":40000}},)"
                  R"("required":["name","content"],"additionalProperties":false}})"));
    // The minimum of 0 and the integer types tell the model which ids and offsets are accepted.
    // The offset is not among the required keys, so it may be left out.
    EXPECT_EQ(json::dump(offered.at(3)),
              QByteArray(R"({"name":"read_project_document","description":"Read an authorized )"
                         R"(project document in pages of up to 8000 characters.","parameters":)"
                         R"({"type":"object","properties":{"document_id":{"type":"integer"},)"
                         R"("offset":{"type":"integer","minimum":0}},"required":["document_id"],)"
                         R"("additionalProperties":false}})"));
    EXPECT_EQ(
        json::dump(offered.at(0).at("parameters")),
        QByteArray(R"({"type":"object","properties":{"query":{"type":"string",)"
                   R"("maxLength":500}},"required":["query"],"additionalProperties":false})"));
    EXPECT_EQ(json::dump(offered.at(1).at("parameters").at("properties")),
              QByteArray(R"({"url":{"type":"string","maxLength":4096}})"));
}

TEST(AgentTools, EachToolHasItsLabelAndAnyOtherNameTheUnknownOne) {
    // Kept for the whole test, because the expected labels below are English texts.
    const EnglishTexts english;
    const std::vector<std::pair<QString, QString>> cases{
        {"search_web", "Search the web"},
        {"read_webpage", "Read web page"},
        {"search_project", "Search project"},
        {"read_project_document", "Read project document"},
        {"save_artifact", "Save file"},
        {"delete_files", "Unknown tool"},
        {"", "Unknown tool"},
    };
    for (const auto& [name, label] : cases) {
        EXPECT_EQ(agentToolLabel(name), label) << name.toStdString();
    }
    // The loop above compares fixed words; this one ties each label to the key in its registry
    // entry, so a tool added later is covered too.
    for (const auto& [name, definition] : agentToolRegistry()) {
        EXPECT_EQ(agentToolLabel(name), T(definition.labelKey));
    }
}
