// Import JSON, QR payloads, scanned keys, base URLs and the stored model cache and selection
// come from outside: each reader either succeeds or fails with the application's own error.
#include "core/BaseUrl.h"
#include "core/CachedModelList.h"
#include "core/ChatSelection.h"
#include "core/Errors.h"
#include "core/ProviderConfig.h"
#include "i18n/I18n.h"
#include "support/FuzzCheck.h"

#include <cstddef>
#include <cstdint>

std::optional<QString> I18n::tableText(AppLanguage, const QString&) {
    return std::nullopt;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        (void)ProviderConfig::fromImportJson(text);
    } catch (const AppException&) {
    }
    try {
        (void)ProviderConfig::fromQrCode(text);
    } catch (const FormatException&) {
    }
    try {
        const QString url = validateBaseUrl(text);
        check(validateBaseUrl(url) == url); // a normalised URL stays as it is
    } catch (const FormatException&) {
    }
    try {
        (void)validateScannedApiKey(text);
    } catch (const FormatException&) {
    }
    if (const auto list = CachedModelList::tryParse(text)) {
        check(CachedModelList::tryParse(list->toJson()) == list);
    }
    if (const auto selection = ChatSelection::tryParse(text)) {
        check(ChatSelection::tryParse(selection->toJson()) == selection);
    }
    return 0;
}
