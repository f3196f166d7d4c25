// Watch operations that do what a test scripts: each records its call, publishes the scripted
// stage payloads (the payload-sending operations) and answers copies of the scripted values, or
// fails with the scripted failure. A publish can be held by the test through the fake native side.
#pragma once

#include "watch/WatchOperations.h"

#include <QStringList>

#include <exception>
#include <memory>
#include <string>
#include <vector>

// Shared by the test and the operations: the test sets the upper fields and reads back calls and
// the lower ones. Each lower field keeps its last value until an operation that takes it runs
// again, so sendTranscript changes speak but leaves autoSend from an earlier process.
struct WatchScript {
    std::vector<std::string> calls;
    std::exception_ptr failure; // thrown by every operation when set
    // By default a payload-sending operation publishes twice, first thinking and then complete.
    std::vector<Json> stages = {Json{{"stage", "thinking"}}, Json{{"stage", "complete"}}};
    Json configuration = Json{{"version", 1}, {"apiKey", "sk-scripted"}};
    Json preferences = Json{{"providerName", "Phone AI"}, {"model", "m"}, {"speak", true}};
    QString transcript = QStringLiteral("heard");
    WatchSpeech speech{QByteArray("ID3-speech"), QStringLiteral("mp3")};
    // What the last calls were given.
    QByteArray audio;
    std::optional<bool> autoSend;
    std::optional<bool> speak;
    qint64 providerId = 0;
    bool requireComplete = false;
    bool searchEnabled = false;
    std::optional<QString> searchProviderId;
};

class ScriptedWatchOperations final : public WatchOperations {
public:
    explicit ScriptedWatchOperations(std::shared_ptr<WatchScript> script)
        : script_(std::move(script)) {}

    QCoro::Task<> process(QByteArray audio, std::optional<bool> autoSend, WatchPublish publish,
                          std::optional<bool> speak) override {
        // Runs before anything is stored, so a scripted failure leaves the name in calls but the
        // recorded arguments as they were. The throw happens inside the coroutine and reaches the
        // caller through the task.
        enter("process");
        script_->audio = audio;
        script_->autoSend = autoSend;
        script_->speak = speak;
        auto publishing = publishStages(std::move(publish));
        co_await std::move(publishing);
    }
    QCoro::Task<> sendTranscript(QString, WatchPublish publish,
                                 std::optional<bool> speak) override {
        enter("sendTranscript");
        script_->speak = speak;
        auto publishing = publishStages(std::move(publish));
        co_await std::move(publishing);
    }
    QCoro::Task<QString> remoteTranscribe(QByteArray audio) override {
        enter("remoteTranscribe");
        script_->audio = audio;
        // A copy, so the script keeps its value and a repeated call gets the same answer.
        QString answer = script_->transcript;
        co_return answer;
    }
    // Keeps the provider and the flags only; the two unnamed strings are not recorded.
    QCoro::Task<> remoteReply(QString, qint64 providerId, QString, WatchPublish publish,
                              bool requireComplete, bool searchEnabled,
                              std::optional<QString> searchProviderId) override {
        enter("remoteReply");
        script_->providerId = providerId;
        script_->requireComplete = requireComplete;
        script_->searchEnabled = searchEnabled;
        script_->searchProviderId = searchProviderId;
        auto publishing = publishStages(std::move(publish));
        co_await std::move(publishing);
    }
    QCoro::Task<WatchSpeech> remoteSpeak(QString) override {
        enter("remoteSpeak");
        WatchSpeech answer = script_->speech;
        co_return answer;
    }
    QCoro::Task<> syncTurn(QString) override {
        enter("syncTurn");
        // Makes this a coroutine although it waits for nothing, so a failure from enter arrives
        // through the task here too.
        co_return;
    }
    QCoro::Task<Json> configuration(bool) override {
        enter("configuration");
        Json answer = script_->configuration;
        co_return answer;
    }
    QCoro::Task<Json> preferences() override {
        enter("preferences");
        Json answer = script_->preferences;
        co_return answer;
    }

private:
    // The name is recorded before the failure is thrown, so a test can count failed attempts as
    // well.
    void enter(const char* name) {
        script_->calls.emplace_back(name);
        if (script_->failure) {
            std::rethrow_exception(script_->failure);
        }
    }
    QCoro::Task<> publishStages(WatchPublish publish) {
        // The loop walks its own copy, so a test may change the script's stages while a publish is
        // held.
        const std::vector<Json> stages = script_->stages;
        for (const Json& stage : stages) {
            auto publishing = publish(stage);
            // Each publish is awaited before the next begins: stages go out in order, a held one
            // keeps back the rest, and one that throws ends the operation without the later
            // stages.
            co_await std::move(publishing);
        }
    }

    std::shared_ptr<WatchScript> script_;
};
