// What the chat page benchmarks build the page from: a real store file with a stand-in key store,
// its own attachment folder and the preferences loaded from it, and fakes or recorders for the
// rest of the window. The clock, the timers and the reply clients are each benchmark's own.
#pragma once

#include "Drive.h"
#include "chat/AttachmentImages.h"
#include "chat/widgets/ChatPage.h"
#include "core/AppPreferences.h"
#include "core/AttachmentStore.h"
#include "core/ChatStore.h"
#include "core/PageHost.h"
#include "core/StorefrontPolicy.h"
#include "support/FakeAppLifecycle.h"
#include "support/FakeClipboard.h"
#include "support/FakeLinkOpener.h"
#include "support/FakeMessenger.h"
#include "support/FakeSecretStore.h"
#include "support/FakeSystemAppearance.h"
#include "support/RecordingChatViewPorts.h"
#include "support/SequenceUuids.h"
#include "support/TempChatStore.h"
#include "ui/WidgetPageHost.h"

#include <QTemporaryDir>

#include <memory>
#include <utility>

struct ChatPageWorld {
    TempChatStore temp;
    QTemporaryDir attachments;
    SequenceUuids uuids;
    FakeSystemAppearance appearance;
    FakeMessenger messenger;
    std::unique_ptr<AppPreferences> preferences;
    PageTable pages;
    FakeLinkOpener links;
    FakeClipboard clipboard;
    std::unique_ptr<AttachmentThumbnails> thumbnails;
    FakeAppLifecycle lifecycle;
    FakeMessenger storefrontChannel;
    StorefrontPolicy storefront;

    // The storefront's rule runs on timers, the page's own among them.
    explicit ChatPageWorld(TimerSource& timers)
        : storefront(storefrontChannel, timers, appearance) {
        store().setSecretStore(std::make_shared<FakeSecretStore>());
        store().setAttachmentStore(std::make_shared<AttachmentStore>(attachments.path()));
        thumbnails = std::make_unique<AttachmentThumbnails>(store().attachmentStore());
        preferences = std::make_unique<AppPreferences>(store(), appearance, messenger);
        drive(preferences->load());
    }

    ChatStore& store() { return *temp.store; }

    // A model service named "Service" with a key; returns its id.
    qint64 addService(const QString& baseUrl, const QString& model) {
        ProviderConfig config;
        config.name = QStringLiteral("Service");
        config.baseUrl = baseUrl;
        config.model = model;
        return drive(store().saveProvider(config, QStringLiteral("sk-bench")));
    }

    ChatPageDeps deps(const Clock& clock, TimerSource& timers,
                      ChatHomeDeps::ReplyClientFactory replyClients) {
        return ChatPageDeps{
            store(),   uuids, *preferences, clock,     timers,      std::move(replyClients),
            pages,     links, clipboard,    messenger, *thumbnails, lifecycle,
            storefront};
    }
};
