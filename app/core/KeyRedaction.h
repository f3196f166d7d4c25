// Keeps an API key out of what services send back. A service may echo the key as typed, inside
// a URL (percent-encoded, in either hex case) or inside JSON text (escaped), and any mix of
// those character by character, or Base64-encoded as a whole; every such form is found and
// redacted.
//
//   const KeyRedactor redactor(apiKey);
//   if (redactor.foundIn(url)) { ... drop it ... }
//   shown = redactor.redact(message); // every form becomes T("i18n.redacted")
#pragma once

#include <QRegularExpression>
#include <QString>

#include <optional>

class KeyRedactor final {
public:
    // An empty key is found nowhere.
    explicit KeyRedactor(const QString& apiKey);

    bool foundIn(const QString& text) const;
    // Every occurrence of the key, in any of its forms, replaced by T("i18n.redacted").
    QString redact(const QString& text) const;

private:
    std::optional<QRegularExpression> pattern_;
};
