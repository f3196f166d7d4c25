/*
 * Edits the global prompt when the request carries no provider list, and otherwise the prompt of
 * one service and model pair. The constructor fills the starting values, chooseProvider replaces
 * the pair, and save checks the input, lets store write it and closes the page with true.
 * modelPrompt_ keeps the pair the editor was opened on, which store needs to remove a renamed row
 * and deletePrompt to find the stored one.
 */
#include "settings/PromptEditorState.h"

#include "core/ChatStore.h"
#include "core/Errors.h"
#include "core/FailureLog.h"
#include "core/Logging.h"
#include "core/Text.h"

namespace {

// Gives providers() something lasting to refer to when there is no list; a temporary would be gone
// when the call returns.
const std::vector<ProviderConfig> noProviders;
// The alert's second button, the destructive one.
constexpr int deleteAnswer = 1;

} // namespace

PromptEditorState::PromptEditorState(PromptEditorRequest request, ChatStore& store, PageHost& host,
                                     QObject* parent)
    : QObject(parent)
    , store_(store)
    , host_(host)
    , providers_(std::move(request.providers))
    , modelPrompt_(std::move(request.modelPrompt)) {
    if (!providers_) {
        prompt_ = request.globalPrompt.value_or(QString());
        return;
    }
    // An existing prompt keeps its own service and model, whatever the list holds.
    if (modelPrompt_) {
        providerId_ = modelPrompt_->providerId;
        model_ = modelPrompt_->model;
        prompt_ = modelPrompt_->prompt;
    } else if (!providers_->empty()) {
        // The list is newest first: a new prompt starts on the newest service.
        providerId_ = providers_->front().id;
        model_ = providers_->front().model;
    }
}

const std::vector<ProviderConfig>& PromptEditorState::providers() const {
    return providers_ ? *providers_ : noProviders;
}

std::optional<QString> PromptEditorState::providerName() const {
    if (const ProviderConfig* provider = findProvider(providers(), providerId_)) {
        return provider->name;
    }
    return std::nullopt;
}

QCoro::Task<> PromptEditorState::chooseProvider() {
    const Guard guard = generation_.guard();
    HostActionList list{HostText::key(QStringLiteral("i18n.choose_service")),
                        {},
                        HostText::key(QStringLiteral("i18n.cancel"))};
    // The entries follow the order of providers(), so answer 1 means providers()[1].
    for (const ProviderConfig& provider : providers()) {
        list.entries.push_back({HostText::key(provider.name)});
    }
    auto showing = host_.showActionList(std::move(list));
    const std::optional<int> chosen = co_await std::move(showing);
    if (!guard || !chosen || *chosen < 0 || std::size_t(*chosen) >= providers().size()) {
        co_return;
    }
    const ProviderConfig& provider = providers()[std::size_t(*chosen)];
    providerId_ = provider.id;
    // The model typed so far is replaced by the chosen service's own; the prompt text stays.
    model_ = provider.model;
    emit providerChosen();
}

QCoro::Task<> PromptEditorState::save() {
    if (saving_) {
        co_return;
    }
    const Guard guard = generation_.guard();
    // This check is what allows store to read *providerId_ without testing it. A blank global
    // prompt is accepted.
    if (!global() && (!providerId_ || text::isBlank(model_) || text::isBlank(prompt_))) {
        auto refusing =
            showError(HostText::key(QStringLiteral("i18n.choose_a_service_then_enter")));
        co_await std::move(refusing);
        co_return;
    }
    // Set after the input check, so a refusal has no flag to undo. It stays true after a success,
    // while the page closes.
    saving_ = true;
    emit savingChanged();
    HostText failure;
    try {
        auto storing = store();
        co_await std::move(storing);
        if (!guard) {
            co_return;
        }
        host_.closePage(true);
        co_return;
    } catch (const FormatException& refused) {
        failure = HostText::plain(refused.message());
    } catch (...) {
        // A store failure's own text names the database file; the page shows ours.
        logSwallowed(logSettings(), "prompt save", std::current_exception());
        failure = HostText::key(QStringLiteral("i18n.prompt_save_failed"));
    }
    if (!guard) {
        co_return;
    }
    // The flag is released only after the alert has closed, so save is turned away while it is
    // showing.
    auto showing = showError(std::move(failure));
    co_await std::move(showing);
    if (!guard) {
        co_return;
    }
    saving_ = false;
    emit savingChanged();
}

// Catches nothing itself: a failure in either step reaches save, which words the alert.
QCoro::Task<> PromptEditorState::store() {
    const QString text = text::trimmed(prompt_);
    if (global()) {
        auto saving = store_.saveGlobalPrompt(text);
        co_await std::move(saving);
        co_return;
    }
    const qint64 providerId = *providerId_;
    // Trimmed before storing and comparing. If "m1 " were compared untrimmed with the old "m1",
    // the pair would look renamed and the row just written as "m1" would be deleted.
    const QString model = text::trimmed(model_);
    auto saving = store_.saveModelPrompt(providerId, model, text);
    co_await std::move(saving);
    // The new row is written before the old pair goes, so a failure loses neither.
    if (modelPrompt_ && (modelPrompt_->providerId != providerId || modelPrompt_->model != model)) {
        // Changing (3, "a") to (3, "b") writes the second pair and then removes the first. If the
        // removal fails both rows remain, and another save tries it again.
        auto removing = store_.deleteModelPrompt(modelPrompt_->providerId, modelPrompt_->model);
        co_await std::move(removing);
    }
}

QCoro::Task<> PromptEditorState::deletePrompt() {
    if (!modelPrompt_) {
        co_return;
    }
    const Guard guard = generation_.guard();
    HostAlert alert{HostText::key(QStringLiteral("i18n.delete_model_prompt")),
                    HostText::plain(QString()),
                    false,
                    {{HostText::key(QStringLiteral("i18n.cancel"))},
                     {HostText::key(QStringLiteral("i18n.delete")), true}}};
    auto asking = host_.showAlert(std::move(alert));
    const std::optional<int> answer = co_await std::move(asking);
    if (!guard || answer != deleteAnswer) {
        co_return;
    }
    bool deleted = false;
    try {
        // Removes the pair the editor was opened on, even if another service or model has been
        // entered since.
        auto removing = store_.deleteModelPrompt(modelPrompt_->providerId, modelPrompt_->model);
        co_await std::move(removing);
        deleted = true;
    } catch (...) {
        // Nothing is shown: the editor staying open says it did not happen.
        logSwallowed(logSettings(), "prompt deletion", std::current_exception());
    }
    if (deleted && guard) {
        // Answers true as a save does, while back closes with an empty answer.
        host_.closePage(true);
    }
}

QCoro::Task<> PromptEditorState::showError(HostText text) {
    HostAlert alert{HostText::key(QStringLiteral("i18n.unable_to_save")),
                    std::move(text),
                    false,
                    {{HostText::key(QStringLiteral("i18n.ok"))}}};
    auto showing = host_.showAlert(std::move(alert));
    co_await std::move(showing);
}

void PromptEditorState::back() {
    host_.closePage({});
}
