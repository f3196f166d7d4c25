#include "agent/AgentPolicy.h"

#include "core/Text.h"

#include <array>

namespace AgentPolicy {

bool isContinue(const QString& text) {
    QString rest = text::trimmed(text).toLower();
    static const QString endings = QStringLiteral("\u3002.!\uff01");
    while (!rest.isEmpty() && endings.contains(rest.back())) {
        rest.chop(1);
    }
    static const std::array<QString, 6> words{QStringLiteral("\u7ee7\u7eed"),
                                              QStringLiteral("\u7e7c\u7e8c"),
                                              QStringLiteral("\u7ee7\u7eed\u4efb\u52a1"),
                                              QStringLiteral("\u7e7c\u7e8c\u4efb\u52d9"),
                                              QStringLiteral("continue"),
                                              QStringLiteral("resume")};
    for (const QString& word : words) {
        if (rest == word) {
            return true;
        }
    }
    return false;
}

} // namespace AgentPolicy
