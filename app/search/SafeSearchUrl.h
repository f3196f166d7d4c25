// The one check for addresses that came from a search service (or were stored from one) before
// they are stored, shown or opened.
#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// The parsed address when it is an http or https URL with a host and no user information.
std::optional<QUrl> safeSearchUrl(const QString& text);
