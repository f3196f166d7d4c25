/*
 * Checks the composer's display rules as plain functions, with no window or chat state behind
 * them. Tables of flags, text and attachments are passed in, and the resulting button form,
 * enabled controls, label or preview kind is compared. A text document is needed just to decide
 * whether the text counts as blank, and that answer feeds the choice of the right-hand button.
 */
#include "chat/ComposerControls.h"

#include <QTextDocument>

#include <gtest/gtest.h>

namespace {

TEST(ComposerRightForm, FollowsBusyVoiceModeTextAndAttachments) {
    struct Case {
        bool busy;
        bool voiceMode;
        const char* text;
        int attachments;
        ComposerRightForm form;
    };
    // The rows fix an order of precedence. Busy gives stop whatever else is set; then any
    // attachment gives send, even in voice mode; then voice mode gives attach and ignores typed
    // text; last, text that is not blank gives send. The ideographic space and the zero-width
    // no-break space count as blank.
    const Case cases[] = {
        {false, false, "  ", 0, ComposerRightForm::attach},
        {false, false, "\u3000\n\t\uFEFF", 0, ComposerRightForm::attach},
        {false, false, "x", 0, ComposerRightForm::send},
        {false, false, "", 1, ComposerRightForm::send},
        {false, true, "x", 0, ComposerRightForm::attach},
        {false, true, "", 1, ComposerRightForm::send},
        {true, false, "", 0, ComposerRightForm::stop},
        {true, true, "x", 3, ComposerRightForm::stop},
        {true, false, "x", 0, ComposerRightForm::stop},
    };
    for (const Case& c : cases) {
        QTextDocument document;
        document.setPlainText(QString::fromUtf8(c.text));
        EXPECT_EQ(composerRightForm(c.busy, c.voiceMode, composerHasText(document), c.attachments),
                  c.form)
            << c.busy << c.voiceMode << c.text << c.attachments;
    }
}

TEST(ComposerRightForm, ContentAfterManyBlankLinesCounts) {
    QTextDocument document;
    // The 500 line breaks make 501 text blocks with the content in the last one, so a check that
    // stopped after the first blocks would miss it.
    document.setPlainText(QString(500, QLatin1Char('\n')) + QStringLiteral("  y"));
    EXPECT_TRUE(composerHasText(document));
    document.setPlainText(QString(500, QLatin1Char('\n')));
    EXPECT_FALSE(composerHasText(document));
}

TEST(ComposerEnablement, FollowsTheScreensFlags) {
    struct Case {
        const char* situation;
        ComposerFlags flags;
        ComposerEnablement expected;
    };
    // textField, modeButton, voicePress, voiceFollow, send, attach, remove
    const Case cases[] = {
        {"idle", {}, {true, true, true, true, true, true, true}},
        {"send being prepared",
         {.otherBusy = true},
         {false, true, true, true, false, false, false}},
        {"reply under way", {.busy = true}, {true, true, true, true, true, false, true}},
        {"not bound to its draft",
         {.enabled = false, .otherBusy = true},
         {false, false, false, true, false, false, false}},
        {"chat switch, reply of the old chat still marked",
         {.enabled = false, .otherBusy = true, .busy = true},
         {false, false, false, true, false, false, false}},
        {"import", {.attaching = true}, {true, true, true, true, false, false, false}},
        {"transcription", {.transcribing = true}, {true, false, false, false, false, false, true}},
        {"recording", {.recording = true}, {true, true, true, true, false, false, true}},
    };
    // Rows name just the flags that differ from the defaults, in the order the struct declares
    // them, as designated initializers require. Flags add up their restrictions: busy alone closes
    // attach, so in the chat switch row it changes nothing, because attach is closed already. Only
    // transcription closes voiceFollow.
    for (const Case& c : cases) {
        EXPECT_EQ(composerEnablement(c.flags), c.expected) << c.situation;
    }
}

TEST(ComposerTexts, PlaceholderFollowsServicesAndPlatform) {
    // The second argument matters only when a service exists; without one, both calls ask for a
    // service first.
    EXPECT_EQ(composerPlaceholderKey(true, true), "i18n.message_shift_enter");
    EXPECT_EQ(composerPlaceholderKey(true, false), "i18n.message");
    EXPECT_EQ(composerPlaceholderKey(false, true), "i18n.add_a_model_service_first");
    EXPECT_EQ(composerPlaceholderKey(false, false), "i18n.add_a_model_service_first");
}

TEST(ComposerTexts, SizeLabelsRoundKibUp) {
    // A started KiB counts as a whole one, so 1025 bytes show as 2 KB, while 0 stays 0. Large
    // sizes stay in KB: 1048576 / 1024 gives 1024.
    const std::pair<qint64, const char*> cases[] = {
        {0, "0 KB"}, {1, "1 KB"}, {1024, "1 KB"}, {1025, "2 KB"}, {1048576, "1024 KB"}};
    for (const auto& [bytes, label] : cases) {
        EXPECT_EQ(attachmentSizeLabel(bytes), QString::fromLatin1(label)) << bytes;
    }
}

TEST(ComposerTexts, PreviewKindFollowsTheType) {
    const std::pair<const char*, AttachmentPreviewKind> cases[] = {
        {"application/pdf", AttachmentPreviewKind::pdf},
        {"application/zip", AttachmentPreviewKind::file},
        {"text/plain", AttachmentPreviewKind::text},
        {"image/jpeg", AttachmentPreviewKind::image},
        {"image/webp", AttachmentPreviewKind::image},
    };
    for (const auto& [mime, kind] : cases) {
        // The other fields are the same in each row, so the MIME type alone makes the difference.
        const ChatAttachment attachment{QStringLiteral("a"), QStringLiteral("b"),
                                        QString::fromLatin1(mime), 1, 1};
        EXPECT_EQ(attachmentPreviewKind(attachment), kind) << mime;
    }
}

} // namespace
