// Message copy against the bare parser: the readable text of a long reply beside a bare
// cmark-gfm parse of it, a formatted copy (readable text and HTML from one parse, through a
// fake host and clipboard) beside a bare parse and HTML rendering, and the visible-character
// count over growing texts. The allocator keeps freed memory for the whole run: on this kind of
// virtual machine a page handed back to the system and touched again costs more than parsing
// it, and the copy moves a few hundred kilobytes per run where the bare parse moves few, so the
// figures would otherwise compare page faults rather than work.
#include "chat/MessageCopy.h"
#include "chat/ReadableMarkdown.h"
#include "support/Check.h"
#include "support/CodecBytes.h"
#include "support/FakeClipboard.h"
#include "support/FakeMessenger.h"
#include "support/KeepFreedMemory.h"
#include "support/MarkdownFixtures.h"

#include <QCoroTask>

#include <benchmark/benchmark.h>
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <utility>

namespace {

const bool freedMemoryKept = (keepFreedMemory(), true);

struct BareParse {
    cmark_parser* parser;
    cmark_node* root;
};

BareParse bareParse(const QByteArray& utf8) {
    cmark_gfm_core_extensions_ensure_registered();
    cmark_parser* parser = cmark_parser_new(CMARK_OPT_DEFAULT);
    for (const char* name : {"table", "strikethrough", "autolink", "tagfilter", "tasklist"}) {
        cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension(name));
    }
    cmark_parser_feed(parser, utf8.constData(), size_t(utf8.size()));
    return {parser, cmark_parser_finish(parser)};
}

void freeParse(BareParse parse) {
    cmark_node_free(parse.root);
    cmark_parser_free(parse.parser);
}

void bareParseOfReply(benchmark::State& state) {
    const QByteArray utf8 = markdownfixtures::mixedReply().toUtf8();
    bool parsed = false;
    for (auto _ : state) {
        const BareParse parse = bareParse(utf8);
        parsed = cmark_node_first_child(parse.root) != nullptr;
        freeParse(parse);
    }
    expectTrue(parsed, "bare parse");
    state.SetBytesProcessed(state.iterations() * utf8.size());
}
BENCHMARK(bareParseOfReply);

void readableMarkdownOfReply(benchmark::State& state) {
    const QString reply = markdownfixtures::mixedReply();
    QString readable;
    for (auto _ : state) {
        readable = readableMarkdown(reply);
        benchmark::DoNotOptimize(std::as_const(readable));
    }
    expectTrue(readable.startsWith(QStringLiteral("Section 1\n\nThis part explains step 1")) &&
                   readable.contains(QStringLiteral("\u2022 first point of 1\n\u2022 nested")) &&
                   readable.contains(QStringLiteral("a1\t1\tleft\t")),
               "readable text");
    state.SetBytesProcessed(state.iterations() * reply.toUtf8().size());
}
BENCHMARK(readableMarkdownOfReply);

void bareParseAndHtmlOfReply(benchmark::State& state) {
    const QByteArray utf8 = markdownfixtures::mixedReply().toUtf8();
    qsizetype htmlSize = 0;
    for (auto _ : state) {
        const BareParse parse = bareParse(utf8);
        char* html = cmark_render_html(parse.root, CMARK_OPT_DEFAULT,
                                       cmark_parser_get_syntax_extensions(parse.parser));
        htmlSize = qsizetype(qstrlen(html));
        cmark_get_default_mem_allocator()->free(html);
        freeParse(parse);
    }
    expectTrue(htmlSize > utf8.size(), "bare HTML");
    state.SetBytesProcessed(state.iterations() * utf8.size());
}
BENCHMARK(bareParseAndHtmlOfReply);

void formattedCopyOfReply(benchmark::State& state) {
    const QString reply = markdownfixtures::mixedReply();
    FakeMessenger messenger;
    FakeClipboard clipboard;
    const QByteArray success = testsupport::asMessage(embed::codec::encodeSuccess(nullptr));
    messenger.hostHandlers[QStringLiteral("orvalis/clipboard")] =
        [&success](const QByteArray&, BinaryMessenger::Reply answer) { answer(success); };
    qsizetype sentSize = 0;
    for (auto _ : state) {
        messenger.sent.clear();
        QCoro::waitFor(
            copyMessage(reply, MessageCopyFormat::formatted, true, messenger, clipboard));
        sentSize = messenger.sent.empty() ? 0 : messenger.sent.back().message.size();
    }
    expectTrue(clipboard.texts.isEmpty() && sentSize > 2 * reply.size(), "formatted copy sent");
    state.SetBytesProcessed(state.iterations() * reply.toUtf8().size());
}
BENCHMARK(formattedCopyOfReply);

// Latin, CJK, emoji and white space; each piece holds 16 visible code points.
const QString mixedPiece = QString::fromUtf8("Hello world, 你好世界 😀\u3000\t ");
constexpr qsizetype visiblePerPiece = 16;

void visibleCharacterCountOfMixedText(benchmark::State& state) {
    QString text;
    const qsizetype pieces = state.range(0) / (mixedPiece.size() * 2);
    text.reserve(pieces * mixedPiece.size());
    for (qsizetype i = 0; i < pieces; ++i) {
        text += mixedPiece;
    }
    qsizetype count = 0;
    for (auto _ : state) {
        count = visibleCharacterCount(text);
        benchmark::DoNotOptimize(std::as_const(count));
    }
    expectResult(count, pieces * visiblePerPiece, "visible characters");
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}
// 1 MB and 10 MB of UTF-16 text.
BENCHMARK(visibleCharacterCountOfMixedText)->Arg(1 << 20)->Arg(10 << 20);

} // namespace
