/*
 * Keeps one fixed table that ties each tool name the model may call to its description, parameter
 * schema, offering conditions and the executor member that runs it. The table is built once, and
 * the other functions read it: one turns the entries a task may use into JSON, one finds an entry
 * by name, and the label lookup goes through that search. The project and search conditions are
 * applied only when the schemas are listed. A lookup by name finds a tool whether or not it was
 * offered, so a hit does not mean that the task may run it.
 */
#include "agent/AgentTools.h"

#include "agent/AgentToolExecutor.h"
#include "i18n/I18n.h"

namespace {

Json agentToolString(int maxLength) {
    return Json{{"type", "string"}, {"maxLength", maxLength}};
}

} // namespace

// The required names are copied into a JSON array first, so a tool without any still gets an empty
// array. For search_web the parameters hold one string property, query, of at most 500 characters,
// and required is ["query"].
Json AgentToolDefinition::schema(const QString& name) const {
    Json names = Json::array();
    for (const QString& entry : required) {
        names.push_back(json::toStd(entry));
    }
    Json parameters = Json::object();
    parameters["type"] = "object";
    parameters["properties"] = properties;
    parameters["required"] = std::move(names);
    parameters["additionalProperties"] = false;
    Json result = Json::object();
    result["name"] = json::toStd(name);
    result["description"] = json::toStd(description);
    result["parameters"] = std::move(parameters);
    return result;
}

const AgentToolRegistry& agentToolRegistry() {
    // A function-local static is initialised once even when several threads arrive together.
    // Entries are never added later, so pointers and references into the vector stay valid until
    // the program ends.
    static const AgentToolRegistry registry = [] {
        // Shared by search_web and search_project, so a change to this limit affects both tools.
        const Json query = Json{{"query", agentToolString(500)}};
        AgentToolRegistry tools;
        tools.emplace_back(
            QStringLiteral("search_web"),
            AgentToolDefinition{
                .description = QStringLiteral("Search public web sources. Do not include private "
                                              "project text in queries."),
                .labelKey = QStringLiteral("i18n.agent_tool_search"),
                .properties = query,
                .required = {QStringLiteral("query")},
                .projectOnly = false,
                .needsSearch = true,
                .handler = &AgentToolExecutor::searchWeb});
        // The limit of 4096 equals kMaxUrlUnits in AgentWebReader.cpp, above which publicAgentUri
        // refuses a URL; keep the two in step.
        tools.emplace_back(
            QStringLiteral("read_webpage"),
            AgentToolDefinition{
                .description = QStringLiteral("Read a public HTTPS page, up to 10000 characters. "
                                              "No login or JavaScript interaction."),
                .labelKey = QStringLiteral("i18n.agent_tool_read"),
                .properties = Json{{"url", agentToolString(4096)}},
                .required = {QStringLiteral("url")},
                .projectOnly = false,
                .needsSearch = false,
                .handler = &AgentToolExecutor::readWebpage});
        tools.emplace_back(
            QStringLiteral("search_project"),
            AgentToolDefinition{
                .description = QStringLiteral("Find relevant excerpts in the authorized project, "
                                              "returning document IDs and source labels."),
                .labelKey = QStringLiteral("i18n.agent_tool_project"),
                .properties = query,
                .required = {QStringLiteral("query")},
                .projectOnly = true,
                .needsSearch = false,
                .handler = &AgentToolExecutor::searchProject});
        // Only document_id is required, so a call may come without an offset and the handler has
        // to cope with that.
        tools.emplace_back(
            QStringLiteral("read_project_document"),
            AgentToolDefinition{
                .description = QStringLiteral("Read an authorized project document in pages of "
                                              "up to 8000 characters."),
                .labelKey = QStringLiteral("i18n.agent_tool_document"),
                .properties = Json{{"document_id", Json{{"type", "integer"}}},
                                   {"offset", Json{{"type", "integer"}, {"minimum", 0}}}},
                .required = {QStringLiteral("document_id")},
                .projectOnly = true,
                .needsSearch = false,
                .handler = &AgentToolExecutor::readProjectDocument});
        tools.emplace_back(
            QStringLiteral("save_artifact"),
            AgentToolDefinition{
                .description = QStringLiteral(
                    "Save a real local file. Name must end in .md, .pdf, .docx, .csv or .xlsx. "
                    "Supply Markdown content for MD/PDF/Word, or valid quoted CSV content for "
                    "CSV/Excel. No binary, Base64 or raw XML."),
                .labelKey = QStringLiteral("i18n.agent_tool_save"),
                .properties =
                    Json{{"name", agentToolString(100)}, {"content", agentToolString(40000)}},
                .required = {QStringLiteral("name"), QStringLiteral("content")},
                .projectOnly = false,
                .needsSearch = false,
                .handler = &AgentToolExecutor::saveArtifact});
        return tools;
    }();
    return registry;
}

// Compares names exactly, letter case included. The result points into the static registry, so
// callers neither own it nor need to copy it.
const AgentToolDefinition* agentTool(const QString& name) {
    for (const auto& [toolName, definition] : agentToolRegistry()) {
        if (toolName == name) {
            return &definition;
        }
    }
    return nullptr;
}

Json agentTools(bool hasProject, bool searchReady) {
    Json schemas = Json::array();
    for (const auto& [name, definition] : agentToolRegistry()) {
        // Each condition can only remove a tool. With no project and search not ready,
        // read_webpage and save_artifact remain; a project alone adds search_project and
        // read_project_document.
        if ((definition.projectOnly && !hasProject) || (definition.needsSearch && !searchReady)) {
            continue;
        }
        schemas.push_back(definition.schema(name));
    }
    return schemas;
}

QString agentToolLabel(const QString& name) {
    const AgentToolDefinition* definition = agentTool(name);
    return definition ? T(definition->labelKey) : T(QStringLiteral("i18n.agent_tool_unknown"));
}
