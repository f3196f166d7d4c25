// Which link targets of rendered text open in the browser: http and https addresses with a host.
#pragma once

#include <QString>
#include <QUrl>

#include <optional>

std::optional<QUrl> webLink(const QString& target);
