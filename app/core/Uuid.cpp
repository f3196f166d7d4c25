#include "core/Uuid.h"

#include <QRegularExpression>
#include <QUuid>

namespace {

class SystemUuidSource final : public UuidSource {
public:
    QString next() override { return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower(); }
};

} // namespace

UuidSource& systemUuids() {
    static SystemUuidSource source;
    return source;
}

bool isLowerCaseUuidV4(const QString& value) {
    // Anchored to the whole text: "$" alone would also accept a trailing line feed.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    return pattern.match(value).hasMatch();
}
