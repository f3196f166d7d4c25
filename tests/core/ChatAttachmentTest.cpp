/*
 * Pins the JSON form of an attachment, the optional text that holds a list of them, and the
 * predicates that sort attachments into kinds by MIME type. The tests for writing, lists and kinds
 * start from sampleAttachment() and change only the fields they are about, so other expected
 * values come from that sample. Decoding is the strict side: bad text raises TypeError instead of
 * giving a shorter list.
 */
#include "core/ChatAttachment.h"

#include <gtest/gtest.h>

namespace {

ChatAttachment sampleAttachment() {
    return {QStringLiteral("照片.jpg"), QStringLiteral("00000000-0000-4000-8000-000000000001.jpg"),
            QStringLiteral("image/jpeg"), 1234, 2048};
}

} // namespace

TEST(ChatAttachmentTest, WritesTheFiveMembersInOrder) {
    EXPECT_EQ(
        json::dump(sampleAttachment().toJson()),
        QByteArray(R"({"name":"照片.jpg","fileName":"00000000-0000-4000-8000-000000000001.jpg",)"
                   R"("mimeType":"image/jpeg","size":1234,"estimatedTokens":2048})"));
}

TEST(ChatAttachmentTest, EncodesAndDecodesLists) {
    // An empty list becomes no value at all instead of "[]". Decoding takes both forms as empty,
    // as the end of this test shows.
    EXPECT_EQ(ChatAttachment::encode({}), std::nullopt);
    EXPECT_TRUE(ChatAttachment::decode(std::nullopt).isEmpty());
    auto second = sampleAttachment();
    second.name = QStringLiteral("notes.txt");
    second.mimeType = QStringLiteral("text/plain");
    const QList<ChatAttachment> list{sampleAttachment(), second};
    const auto encoded = ChatAttachment::encode(list);
    ASSERT_TRUE(encoded);
    EXPECT_TRUE(encoded->startsWith(QLatin1Char('[')));
    EXPECT_EQ(ChatAttachment::decode(encoded), list);
    EXPECT_TRUE(ChatAttachment::decode(QStringLiteral("[]")).isEmpty());
}

TEST(ChatAttachmentTest, DecodingIsStrict) {
    // The outer value must be an array, its elements objects, the members complete and of the
    // right type, with nothing after the closing bracket. The 1.5 shows that a fractional size is
    // refused instead of being rounded.
    const char* bad[] = {
        "",
        "null",
        "{}",
        "[1]",
        "[null]",
        R"([{"name":"a","fileName":"b","mimeType":"c","size":1}])",
        R"([{"name":"a","fileName":"b","mimeType":"c","size":"1","estimatedTokens":1}])",
        R"([{"name":"a","fileName":"b","mimeType":"c","size":1.5,"estimatedTokens":1}])",
        R"([{"name":null,"fileName":"b","mimeType":"c","size":1,"estimatedTokens":1}])",
        R"([{"name":"a","fileName":2,"mimeType":"c","size":1,"estimatedTokens":1}])",
        R"([{"name":"a","fileName":"b","mimeType":"c","size":1,"estimatedTokens":true}])",
        R"([{"name":"a","fileName":"b","mimeType":"c","size":1,"estimatedTokens":1}] x)",
    };
    for (const char* text : bad) {
        EXPECT_THROW(ChatAttachment::decode(QString::fromUtf8(text)), TypeError) << text;
    }
}

TEST(ChatAttachmentTest, TellsKindsApart) {
    struct Case {
        const char* mimeType;
        bool pdf;
        bool generic;
    };
    // PNG and plain text answer false to both questions, so a file that is not a PDF must not be
    // taken for a generic one.
    const Case cases[] = {{"application/pdf", true, false},
                          {"image/png", false, false},
                          {"text/plain", false, false},
                          {"application/octet-stream", false, true}};
    for (const auto& c : cases) {
        auto attachment = sampleAttachment();
        attachment.mimeType = QString::fromLatin1(c.mimeType);
        EXPECT_EQ(attachment.isPdf(), c.pdf) << c.mimeType;
        EXPECT_EQ(attachment.isGenericFile(), c.generic) << c.mimeType;
    }
}

TEST(ChatAttachmentTest, ExceptionCarriesItsKey) {
    const AttachmentException error(QStringLiteral("i18n.attachment_empty"));
    EXPECT_EQ(error.key(), QStringLiteral("i18n.attachment_empty"));
    EXPECT_FALSE(error.message().isEmpty());
}
