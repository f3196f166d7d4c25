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
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    return pattern.match(value).hasMatch();
}
