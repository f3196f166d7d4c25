// Long model lists are grouped by the vendor prefix of their ids ("openai/…", "gpt-…"), so a
// catalog of hundreds of ids opens as a short list of folders.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

struct ModelGroup {
    QString name; // the prefix as first met, or "i18n.other_models"
    QStringList models;

    friend bool operator==(const ModelGroup&, const ModelGroup&) = default;
};

// None when the list is better shown flat: fewer than 20 ids, fewer than 8 ids in groups of at
// least 3, or one group holding every id. Otherwise the groups sorted by label (ignoring case),
// then the other ids, sorted, as "i18n.other_models".
std::optional<std::vector<ModelGroup>> groupModelsByPrefix(const QStringList& ids);
