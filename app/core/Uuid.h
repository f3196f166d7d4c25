// Version-4 UUIDs in lower-case hex (36 characters); injectable so tests get known names.
#pragma once

#include <QString>

class UuidSource {
public:
    virtual ~UuidSource() = default;
    virtual QString next() = 0;
};

UuidSource& systemUuids();

// True for exactly the lower-case 8-4-4-4-12 hex form with version 4 and an RFC 4122 variant.
bool isLowerCaseUuidV4(const QString& value);
