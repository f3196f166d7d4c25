/*
 * Checks how chat titles are made from text and how message and knowledge source records are read
 * from their stored form. The title tests are tables of input and expected text, run through free
 * functions that need no database. The record tests hand in JSON text or a map of columns
 * directly. They fix where a damaged value raises TypeError and where it is quietly read as empty.
 */
#include "core/ChatMessage.h"
#include "core/ChatTopic.h"
#include "core/KnowledgeSource.h"
#include "support/Utf8.h"

#include <gtest/gtest.h>

namespace {

using testsupport::u;

} // namespace

TEST(ChatTitles, InitialTitleCollapsesWhiteSpaceAndCutsAt28Units) {
    struct Case {
        QString input;
        QString expected;
    };
    const QString twentyEight(28, QLatin1Char('a'));
    const QString emoji = u("😀");
    // Lengths are UTF-16 units and the ellipsis comes on top: 29 letters give 28 plus U+2026. An
    // emoji takes two units, so 26 letters and an emoji fill the 28 exactly and just the z is cut.
    // U+FEFF is a format character in Unicode, not white space, so a plain white space test would
    // leave it in.
    const Case cases[] = {
        {twentyEight, twentyEight},
        {twentyEight + QLatin1Char('b'), twentyEight + QChar(0x2026)},
        {u("  \t hello \n\n  world\t "), u("hello world")},
        {u("\u3000\uFEFFx\u00A0y"), u("x y")},
        {QString(), QString()},
        // Unit 28 would split the pair: the cut stops one unit earlier.
        {QString(27, QLatin1Char('a')) + emoji + u("z"),
         QString(27, QLatin1Char('a')) + QChar(0x2026)},
        {QString(26, QLatin1Char('a')) + emoji + u("z"),
         QString(26, QLatin1Char('a')) + emoji + QChar(0x2026)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(initialTopicTitle(c.input), c.expected) << c.input.toStdString();
    }
}

TEST(ChatTitles, GeneratedTitlesLoseLabelDecorationAndExtraLines) {
    struct Case {
        QString input;
        std::optional<QString> expected;
    };
    // The first line with text is taken, then the label, the decoration and repeated white space
    // go. In the first case the blank lines are skipped, "Title: " is dropped, then the asterisks
    // and quotes, which leaves "Trip to Kyoto". A label with nothing after it gives no title: the
    // second line is not tried instead.
    const Case cases[] = {
        {u("\n\n  Title: **“Trip to Kyoto”**  \nmore text"), u("Trip to Kyoto")},
        {u("TITLE：「Plan」"), u("Plan")},
        {u("title :  Notes"), u("Notes")},
        {u("标题：周末计划"), u("周末计划")},
        // The label is only removed at the very start, before the decoration goes.
        {u("**Title: Kyoto**"), u("Title: Kyoto")},
        {u("标题：\nSecond line"), std::nullopt},
        {u("#####"), std::nullopt},
        {u("  \r\n \n"), std::nullopt},
        {u("# A   spaced\ttitle #"), u("A spaced title")},
        {u("\"") + QString(40, QLatin1Char('x')) + u("\""),
         QString(28, QLatin1Char('x')) + QChar(0x2026)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(normalizeGeneratedTopicTitle(c.input), c.expected) << c.input.toStdString();
    }
}

TEST(KnowledgeSourceRecord, LabelJsonAndColumnForms) {
    KnowledgeSource plain{12, u("Guide.md"), 0, u("excerpt"), std::nullopt};
    // Without a stored label the text is built from the document id and the chunk counted from
    // one, so document 12, chunk 0 gives K12-1.
    EXPECT_EQ(plain.label(), u("K12-1"));
    KnowledgeSource labelled = plain;
    labelled.storedLabel = u("A1");
    EXPECT_EQ(labelled.label(), u("A1"));

    EXPECT_EQ(KnowledgeSource::encode({}), std::nullopt);
    // An unset label is left out of the JSON instead of being written as null. Reading accepts
    // both forms as unset.
    EXPECT_EQ(KnowledgeSource::encode({plain, labelled}),
              u(R"([{"documentId":12,"name":"Guide.md","chunk":0,"text":"excerpt"},)"
                R"({"documentId":12,"name":"Guide.md","chunk":0,"text":"excerpt","label":"A1"}])"));
    EXPECT_EQ(KnowledgeSource::decode(KnowledgeSource::encode({plain, labelled})),
              (QList<KnowledgeSource>{plain, labelled}));
    EXPECT_EQ(KnowledgeSource::decode(std::nullopt), QList<KnowledgeSource>{});
    EXPECT_EQ(KnowledgeSource::decode(
                  u(R"([{"documentId":1,"name":"n","chunk":2,"text":"t","label":null}])")),
              (QList<KnowledgeSource>{{1, u("n"), 2, u("t"), std::nullopt}}));

    // The label may be missing or null, but a number there is refused like the other wrong types.
    for (const char* damaged :
         {"", "{", "{}", "null", R"([{"documentId":"1","name":"n","chunk":0,"text":"t"}])",
          R"([{"documentId":1,"name":"n","chunk":0.5,"text":"t"}])",
          R"([{"documentId":1,"name":"n","chunk":0}])", R"([1])",
          R"([{"documentId":1,"name":"n","chunk":0,"text":"t","label":3}])"}) {
        EXPECT_THROW(KnowledgeSource::decode(u(damaged)), TypeError) << damaged;
    }
}

TEST(ChatMessageRecord, FromMapChecksTypesAndDecodesColumns) {
    // The row leaves out columns such as first_token_ms, which then read as unset. The unreadable
    // search_sources must come out as an empty list without failing the row.
    const QVariantMap row{
        {u("id"), qint64(3)},
        {u("topic_id"), qint64(1)},
        {u("created_at"), qint64(1700000000000)},
        {u("provider_id"), QVariant()},
        {u("role"), u("assistant")},
        {u("content"), u("hi")},
        {u("model_id"), u("m")},
        {u("total_ms"), qint64(42)},
        {u("attachments"),
         u(R"([{"name":"a.png","fileName":"f.png","mimeType":"image/png","size":1,"estimatedTokens":2}])")},
        {u("search_sources"), u("not json")},
    };
    const ChatMessage message = ChatMessage::fromMap(row);
    EXPECT_EQ(message.id, 3);
    EXPECT_EQ(message.role, u("assistant"));
    EXPECT_EQ(message.modelId, u("m"));
    EXPECT_EQ(message.totalMs, 42);
    EXPECT_EQ(message.firstTokenMs, std::nullopt);
    EXPECT_EQ(message.providerName, std::nullopt);
    ASSERT_EQ(message.attachments.size(), 1);
    EXPECT_TRUE(message.searchSources.isEmpty());

    // Text is not converted to a number, even when it reads as one. provider_id may be null, as in
    // the row above, but not text.
    for (const char* column : {"id", "topic_id", "created_at", "provider_id"}) {
        QVariantMap broken = row;
        broken[u(column)] = u("7");
        EXPECT_THROW(ChatMessage::fromMap(broken), TypeError) << column;
    }
    QVariantMap missingId = row;
    missingId.remove(u("id"));
    EXPECT_THROW(ChatMessage::fromMap(missingId), TypeError);
    // Unlike web sources, these two columns make the conversion throw. ChatStore::messages() is
    // milder about attachments: it returns the message and flags it.
    for (const char* column : {"attachments", "knowledge_sources"}) {
        QVariantMap broken = row;
        broken[u(column)] = u("[");
        EXPECT_THROW(ChatMessage::fromMap(broken), TypeError) << column;
    }
}

TEST(ChatMessageRecord, TitleContentFallsBackToAttachmentNames) {
    ChatMessage message;
    EXPECT_EQ(message.titleContent(), QString());
    message.attachments = {{u("a.png"), u("1.png"), u("image/png"), 1, 1},
                           {u("b.pdf"), u("2.pdf"), u("application/pdf"), 1, 1}};
    EXPECT_EQ(message.titleContent(), u("a.png, b.pdf"));
    // A single space counts as content and is returned untrimmed; the file names stand in for
    // empty content alone.
    message.content = u(" ");
    EXPECT_EQ(message.titleContent(), u(" "));
}
