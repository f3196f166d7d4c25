/*
 * Reads a task's stored JSON and turns it into translated phrases, and opens an artifact for
 * sharing or preview. The lookups go through presentationMember, which answers null for a wrong
 * shape, so a missing or mistyped member ends in a default phrase instead of an exception. Status
 * functions map one stored word to one phrase, agentActivity goes from the first pending call to
 * the step it points at, and agentStepDetail joins a subject with a count. No task data is kept
 * between calls. The opener is a coroutine that asks again whether its view is shown after waiting
 * for the source.
 */
#include "agent/AgentPresentation.h"

#include "agent/AgentRunner.h"
#include "agent/AgentTools.h"
#include "core/PageRequests.h"
#include "core/Text.h"
#include "i18n/I18n.h"

#include <QStringList>
#include <QUrl>

namespace {

// Subjects longer than this many code points are cut and marked.
constexpr qsizetype presentationSubjectLimit = 140;

// Static, because presentationObjectAt hands it out by reference and that reference has to outlive
// the call.
const Json& presentationEmptyObject() {
    static const Json empty = Json::object();
    return empty;
}

// The member key of object when object is an object that holds it, else null.
const Json* presentationMember(const Json& object, const char* key) {
    if (!object.is_object()) {
        return nullptr;
    }
    // The pointer leads into object itself, so it holds only while object lives and is not
    // changed.
    const auto found = object.find(key);
    return found != object.end() ? &*found : nullptr;
}

// A missing, null or mistyped member reads as an object without members, so callers can look
// things up in the result without checking it first.
const Json& presentationObjectAt(const Json& object, const char* key) {
    const Json* value = presentationMember(object, key);
    return value != nullptr && value->is_object() ? *value : presentationEmptyObject();
}

// An empty string is still a value here; only a missing or non-string member gives none. That is
// why agentStepDetail tests for blank text separately.
std::optional<QString> presentationStringAt(const Json& object, const char* key) {
    const Json* value = presentationMember(object, key);
    if (value == nullptr || !value->is_string()) {
        return std::nullopt;
    }
    return json::toQString(value->get_ref<const std::string&>());
}

// Code points of valid UTF-8 (as every JSON string holds): the bytes that start a sequence.
// Counted on the stored bytes, as a page text runs to thousands of them and views count it on
// every render; the fixed blocks let the compiler count many bytes at once.
qsizetype presentationCodePoints(const std::string& utf8) {
    // At most 64 continuation bytes fit in a block, so the unsigned char counter below cannot
    // wrap; a block above 255 bytes could overflow it.
    constexpr std::size_t block = 64;
    const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
    const std::size_t size = utf8.size();
    qsizetype continuations = 0;
    std::size_t at = 0;
    for (; at + block <= size; at += block) {
        unsigned char inBlock = 0;
        for (std::size_t i = 0; i < block; ++i) {
            // Continuation bytes look like 10xxxxxx, so masking with 0xC0 leaves 0x80. For "é",
            // stored as C3 A9, C3 gives C0 and is not counted, A9 gives 80 and is: 2 bytes less 1
            // continuation is 1 code point.
            inBlock += (bytes[at + i] & 0xC0) == 0x80 ? 1 : 0;
        }
        continuations += inBlock;
    }
    // The rest that fills no whole block: a text of 130 bytes has two blocks above and 2 bytes
    // here.
    for (; at < size; ++at) {
        continuations += (bytes[at] & 0xC0) == 0x80 ? 1 : 0;
    }
    return qsizetype(size) - continuations;
}

// Compares the stored bytes without building a QString; a missing or non-string member equals
// nothing, not even an empty wanted.
bool presentationStringIs(const Json& object, const char* key, std::string_view wanted) {
    const Json* value = presentationMember(object, key);
    return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == wanted;
}

// Picks the one value that tells a reader what the step was about, by tool name. A tool not named
// here has no subject, so its step shows at most what it found.
std::optional<QString> presentationSubject(const Json& step, const Json& arguments,
                                           const Json& result) {
    const Json* name = presentationMember(step, "name");
    if (name == nullptr || !name->is_string()) {
        return std::nullopt;
    }
    const std::string& tool = name->get_ref<const std::string&>();
    if (tool == "search_web" || tool == "search_project") {
        return presentationStringAt(arguments, "query");
    }
    if (tool == "read_webpage") {
        const std::optional<QString> url = presentationStringAt(arguments, "url");
        if (!url) {
            return std::nullopt;
        }
        // Only the host is shown, without path or query. A URL that fails strict parsing gives no
        // subject, and a valid one without a host gives an empty string, which agentStepDetail
        // drops as blank.
        const QUrl parsed(*url, QUrl::StrictMode);
        return parsed.isValid() ? std::optional<QString>(parsed.host()) : std::nullopt;
    }
    if (tool == "read_project_document") {
        // The name comes from the result, not the arguments, so this step has no subject until a
        // result holding one is stored.
        return presentationStringAt(result, "name");
    }
    if (tool == "save_artifact") {
        return presentationStringAt(arguments, "name");
    }
    return std::nullopt;
}

} // namespace

// A status other than completed, failed or running falls through to paused.
QString agentStatus(const AgentTask& task, const std::optional<QString>& activeTaskId) {
    if (task.status == AgentTask::completed) {
        return task.finishNotice ? T(QStringLiteral("i18n.agent_partial_status"))
                                 : T(QStringLiteral("i18n.agent_completed"));
    }
    if (task.status == AgentTask::failed) {
        return T(QStringLiteral("i18n.agent_failed_status"));
    }
    if (task.status == AgentTask::running) {
        // An empty activeTaskId equals no id, so with no run in progress a stored "running" reads
        // as interrupted.
        return activeTaskId == task.id ? T(QStringLiteral("i18n.agent_running"))
                                       : T(QStringLiteral("i18n.agent_interrupted"));
    }
    return T(QStringLiteral("i18n.agent_paused"));
}

QString agentStatus(const AgentTask& task) {
    std::optional<QString> activeTaskId;
    // Both the runner and its task may be absent; activeTaskId then stays empty.
    if (const AgentRunner* runner = AgentRunner::active(); runner != nullptr && runner->task()) {
        activeTaskId = runner->task()->id;
    }
    return agentStatus(task, activeTaskId);
}

QString agentStepStatus(const Json& step, bool live) {
    const Json* status = presentationMember(step, "status");
    // The view points into step's own string, so it is valid only while step is. A missing status
    // becomes an empty view and ends as pending.
    const std::string_view value = status != nullptr && status->is_string()
                                       ? std::string_view(status->get_ref<const std::string&>())
                                       : std::string_view();
    if (value == "completed") {
        return T(QStringLiteral("i18n.agent_completed"));
    }
    if (value == "failed") {
        return T(QStringLiteral("i18n.agent_failed_status"));
    }
    if (value == "skipped") {
        const Json* result = presentationMember(step, "result");
        // A step skipped with the result code "task_updated" gets its own wording, apart from
        // other skipped steps.
        return result != nullptr && presentationStringIs(*result, "code", "task_updated")
                   ? T(QStringLiteral("i18n.agent_step_updated"))
                   : T(QStringLiteral("i18n.agent_skipped"));
    }
    if (value == "running") {
        return live ? T(QStringLiteral("i18n.agent_running"))
                    : T(QStringLiteral("i18n.agent_interrupted"));
    }
    return T(QStringLiteral("i18n.agent_pending"));
}

// The order decides: a ready final answer wins over pending calls, and the request log is read
// only when no call is pending.
QString agentActivity(const AgentTask& task) {
    if (task.finalReady) {
        return T(QStringLiteral("i18n.agent_saving_result"));
    }
    if (!task.pending.is_array() || task.pending.empty()) {
        // Only the last request is read, however long the log.
        if (task.requests.is_array() && !task.requests.empty()) {
            const Json& last = task.requests.back();
            if (presentationStringIs(last, "status", "retrying")) {
                return T(QStringLiteral("i18n.agent_retry_wait"));
            }
            if (presentationStringIs(last, "status", "running")) {
                const Json* tools = presentationMember(last, "tools_enabled");
                // Tools count as off only on an explicit false; a missing or non-boolean member
                // reads as waiting for the model.
                const bool toolsOff =
                    tools != nullptr && tools->is_boolean() && !tools->get<bool>();
                return toolsOff ? T(QStringLiteral("i18n.agent_organizing_answer"))
                                : T(QStringLiteral("i18n.agent_waiting_model"));
            }
        }
        return T(QStringLiteral("i18n.agent_preparing"));
    }
    // Only the first pending call is looked at. Its "step" is an index into task.steps, not a step
    // of its own.
    const Json& call = task.pending.front();
    const Json* index = presentationMember(call, "step");
    const std::optional<qint64> stepIndex =
        index != nullptr ? json::asInt(*index) : std::optional<qint64>();
    // The sign is tested before the cast to an unsigned type and the range before the element is
    // read. An index outside the steps, or a step not yet "running", reads as preparing.
    if (stepIndex && *stepIndex >= 0 && task.steps.is_array() &&
        std::size_t(*stepIndex) < task.steps.size() &&
        presentationStringIs(task.steps[std::size_t(*stepIndex)], "status", "running")) {
        return agentToolLabel(presentationStringAt(call, "name").value_or(QString()));
    }
    return T(QStringLiteral("i18n.agent_preparing"));
}

std::optional<QString> agentStepDetail(const Json& step) {
    const Json& arguments = presentationObjectAt(step, "arguments");
    const Json& result = presentationObjectAt(step, "result");
    QStringList parts;
    if (const std::optional<QString> subject = presentationSubject(step, arguments, result);
        subject && !text::isBlank(*subject)) {
        // Whitespace is collapsed before measuring, so line breaks in a query neither split the
        // line nor use up the limit. With 140 code points the line stays whole; with 141 it
        // becomes the first 140 and the ellipsis.
        const QString line = text::trimmed(text::collapseWhitespace(*subject));
        parts.push_back(text::codePointLength(line) > presentationSubjectLimit
                            ? text::clipCodePoints(line, presentationSubjectLimit) + u'…'
                            : line);
    }
    // A list of sources wins over text, and an empty list still reports 0. The text's length is
    // used only when there is no such list.
    if (presentationStringIs(step, "status", "completed")) {
        const Json* sources = presentationMember(result, "sources");
        if (sources != nullptr && sources->is_array()) {
            parts.push_back(
                F(QStringLiteral("i18n.agent_found_sources"), {QString::number(sources->size())}));
        } else if (const Json* found = presentationMember(result, "text");
                   found != nullptr && found->is_string()) {
            parts.push_back(
                F(QStringLiteral("i18n.agent_extracted_chars"),
                  {QString::number(presentationCodePoints(found->get_ref<const std::string&>()))}));
        }
    }
    if (parts.isEmpty()) {
        return std::nullopt;
    }
    return parts.join(QStringLiteral(" · "));
}

QCoro::Task<> openAgentArtifact(AgentResultContext context, std::shared_ptr<const AgentTask> task,
                                Json artifact, bool share, std::optional<QRect> anchor) {
    // task must not be null: it is dereferenced here, before the view is checked.
    const QString file = context.agents.artifactFile(*task, artifact);
    if (!context.shown) {
        co_return;
    }
    if (share) {
        const QString name = presentationStringAt(artifact, "name").value_or(QString());
        auto opening = openOrShareAgentFile(context, file, name, anchor);
        co_await std::move(opening);
        co_return;
    }
    // task and artifact are not moved here, since the preview request below still needs both.
    auto reading = context.agents.artifactSource(task, artifact);
    AgentArtifactSource source = co_await std::move(reading);
    // The view may have closed while the source was read, so this is asked again before the host
    // is used.
    if (!context.shown) {
        co_return;
    }
    auto showing = context.host.open(
        AgentArtifactPreviewRequest{std::move(task), std::move(artifact), std::move(source)});
    co_await std::move(showing);
}
