/*
 * Builds the lines of the progress view in one pass over the task's steps, followed by the
 * activity line and the toggle. Steps are first picked as pointers, cut to the recent ones when
 * collapsed, and only then worded through the functions of AgentPresentation, so hidden steps cost
 * no text. The activity line appears only in a live run, and mostly when no step line already
 * shows a spinner.
 */
#include "agent/AgentProgressModel.h"

#include "agent/AgentPresentation.h"
#include "agent/AgentTools.h"
#include "core/Json.h"
#include "i18n/I18n.h"

#include <string_view>

namespace {

// Steps shown while a task is unfinished and collapsed.
constexpr std::size_t progressRecentSteps = 3;

// The view points into object's string and must not outlive it; a wrong shape gives an empty view.
std::string_view progressString(const Json& object, const char* key) {
    if (!object.is_object()) {
        return {};
    }
    const auto found = object.find(key);
    return found != object.end() && found->is_string()
               ? std::string_view(found->get_ref<const std::string&>())
               : std::string_view();
}

AgentStepIcon progressIcon(std::string_view status) {
    if (status == "completed") {
        return AgentStepIcon::completed;
    }
    if (status == "failed") {
        return AgentStepIcon::failed;
    }
    // A running step of a live run gets a spinner in place of its icon, so this icon is seen only
    // when the run is gone.
    if (status == "running") {
        return AgentStepIcon::interrupted;
    }
    if (status == "skipped") {
        return AgentStepIcon::skipped;
    }
    return AgentStepIcon::waiting;
}

AgentProgressLine progressStepLine(const Json& step, bool live) {
    const std::string_view status = progressString(step, "status");
    return {live && status == "running", status == "failed", progressIcon(status),
            agentToolLabel(QString::fromUtf8(progressString(step, "name"))) +
                QStringLiteral(" · ") + agentStepStatus(step, live),
            agentStepDetail(step)};
}

// The fallback is static because the caller keeps the reference while it loops.
const Json& progressSteps(const AgentTask& task) {
    static const Json none = Json::array();
    return task.steps.is_array() ? task.steps : none;
}

} // namespace

AgentProgressModel agentProgressModel(const AgentTask& task, bool live, bool expanded) {
    // A live run counts as unfinished even if the stored status already says completed.
    const bool unfinished = live || task.status != AgentTask::completed;
    const Json& steps = progressSteps(task);
    AgentProgressModel model;

    std::vector<const Json*> shown;
    bool anyRunning = false;
    for (const Json& step : steps) {
        // Looks at every step, also those not shown, as the activity line below depends on it.
        anyRunning = anyRunning || progressString(step, "status") == "running";
        // Expanded shows all steps, pending ones too. Collapsed shows the started ones of an
        // unfinished task and none of a finished one.
        if (expanded) {
            shown.push_back(&step);
        } else if (unfinished && progressString(step, "status") != "pending") {
            shown.push_back(&step);
        }
    }
    if (!expanded && shown.size() > progressRecentSteps) {
        // Keeps the last three: of five picked steps the first two go. The size test above keeps
        // end() - 3 inside the vector.
        shown.erase(shown.begin(), shown.end() - progressRecentSteps);
    }
    model.steps.reserve(shown.size());
    for (const Json* step : shown) {
        model.steps.push_back(progressStepLine(*step, live));
    }

    const bool pendingEmpty = !task.pending.is_array() || task.pending.empty();
    const Json* lastRequest =
        task.requests.is_array() && !task.requests.empty() ? &task.requests.back() : nullptr;
    const bool waiting = live && lastRequest != nullptr &&
                         progressString(*lastRequest, "status") == "running" && pendingEmpty &&
                         !task.finalReady;
    // Left out when a call is pending and some step is running, since that step's line already
    // tells what happens. A ready final answer brings it back.
    if (live && (pendingEmpty || task.finalReady || !anyRunning)) {
        AgentProgressLine line{true, false, AgentStepIcon::waiting, agentActivity(task),
                               std::nullopt};
        if (waiting) {
            // waiting implies a non-null request that is an object, because its "status" was read
            // from it, so it can be searched here.
            const auto found = lastRequest->find("round");
            if (const std::optional<qint64> round =
                    found != lastRequest->end() ? json::asInt(*found) : std::nullopt) {
                line.title = F(QStringLiteral("i18n.agent_round_activity"),
                               {QString::number(*round), line.title});
            }
            if (steps.empty()) {
                line.detail = T(QStringLiteral("i18n.agent_waiting_steps"));
            }
        }
        model.activity = std::move(line);
    }

    // An unfinished, collapsed task needs more than three steps for a toggle: 3 give none, 4 give
    // one. All steps count, pending ones included, so the label's number can exceed what is
    // listed.
    if (!steps.empty() && (!unfinished || steps.size() > progressRecentSteps || expanded)) {
        model.toggle = expanded ? T(QStringLiteral("i18n.agent_progress_collapse"))
                                : F(QStringLiteral("i18n.agent_progress_expand"),
                                    {QString::number(steps.size())});
    }
    return model;
}
