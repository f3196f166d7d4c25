// Tool-turn answers come from outside: parsing either yields a turn that holds to its limits or
// fails with the turn's own failure, and the turn's messages always encode and count.
#include "api/ModelToolTurn.h"
#include "core/Text.h"
#include "support/FuzzCheck.h"

#include <QSet>

#include <cstddef>
#include <cstdint>

namespace {

const QSet<QString> codes{"invalid_response", "output_limit", "provider_interrupted", "refused",
                          "empty_response"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    // The answer body as received: a turn or the turn's own failure, never anything else.
    for (ApiProtocol protocol : apiProtocol::all) {
        try {
            const ModelToolTurn turn = ModelToolTurn::parseBody(bytes, protocol);
            check(turn.calls.size() <= ModelToolTurn::maxCalls);
        } catch (const ModelTurnException& e) {
            check(codes.contains(e.code()));
        }
    }
    const auto answer = json::parse(bytes);
    if (!answer) {
        return 0;
    }
    for (ApiProtocol protocol : apiProtocol::all) {
        try {
            const ModelToolTurn turn = ModelToolTurn::parse(*answer, protocol);
            check(turn.calls.size() <= ModelToolTurn::maxCalls);
            check(!turn.calls.isEmpty() || !text::isBlank(turn.content));
            QSet<QString> ids;
            Json messages = Json::array({turn.assistantMessage});
            for (const ModelToolCall& call : turn.calls) {
                check(!call.id.isEmpty() && call.id.size() <= 200);
                check(!call.name.isEmpty() && call.name.size() <= 128);
                check(call.arguments.is_object());
                check(!ids.contains(call.id));
                ids.insert(call.id);
                check(ModelToolCall::fromJson(call.toJson()) == call);
                appendModelToolResult(messages, protocol, call, QStringLiteral("{}"));
            }
            const Json body = modelToolBody(protocol, "m", "", messages, Json::array(), true, 1);
            check(estimateToolTokens(body) > 0);
        } catch (const ModelTurnException& e) {
            check(codes.contains(e.code()));
            check(e.message() == e.code());
        }
    }
    return 0;
}
