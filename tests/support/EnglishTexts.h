// Loads the real English tables for one test and restores the unloaded state afterwards, so
// filled-in texts (F with arguments) can be compared.
#pragma once

#include "core/AppPaths.h"
#include "i18n/I18n.h"
#include "support/Async.h"

#include <QTemporaryDir>

class EnglishTexts {
public:
    EnglishTexts() {
        saved_ = appPaths::folders();
        appPaths::configure({temp_.path(), temp_.path(), QStringLiteral(TAVRINE_ASSETS_DIR)});
        I18n::resetForTesting();
        await(I18n::load(AppLanguage::en));
    }
    ~EnglishTexts() {
        I18n::resetForTesting();
        appPaths::configure(saved_);
    }

private:
    QTemporaryDir temp_;
    appPaths::Folders saved_;
};
