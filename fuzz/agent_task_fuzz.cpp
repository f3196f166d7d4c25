// Stored agent tasks can come from outside (a damaged or edited database): reading one either
// yields a task or fails with the record's own failures, and a task that reads is written back
// in a fixed form that reads again to the same text.
#include "agent/AgentTask.h"
#include "core/ArgumentError.h"
#include "support/FuzzCheck.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto document =
        json::parse(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (!document) {
        return 0;
    }
    try {
        const QByteArray first = json::dump(AgentTask::fromJson(*document).toJson());
        const auto reread = json::parse(first);
        check(reread.has_value());
        const QByteArray second = json::dump(AgentTask::fromJson(*reread).toJson());
        check(first == second);
    } catch (const TypeError&) {
    } catch (const FormatException& e) {
        check(e.message() == QStringLiteral("Task ID"));
    } catch (const ArgumentError& e) {
        check(e.name() == QStringLiteral("protocol"));
    }
    return 0;
}
