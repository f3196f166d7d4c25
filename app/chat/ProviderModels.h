// A model service's own list of models, fetched with its stored key on a client of its own and
// kept in the model cache, as the model selector asks for it.
#pragma once

#include "core/ProviderConfig.h"

#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <memory>

class ChatStore;
class ModelApiClient;

using SharedModelClients =
    std::function<std::shared_ptr<ModelApiClient>(const ProviderConfig&, const QString&)>;

// Without a key (absent or empty) it fails with an ApiException whose text asks for one. A
// cache that cannot be written is logged: the list is shown either way.
QCoro::Task<QStringList> fetchProviderModels(ChatStore& store, SharedModelClients clients,
                                             ProviderConfig provider);
