#include "core/KeyRedaction.h"

#include "i18n/I18n.h"
#include "support/EnglishTexts.h"

#include <gtest/gtest.h>

namespace {

class KeyRedactionTest : public ::testing::Test {
protected:
    static QString redacted() { return T(QStringLiteral("i18n.redacted")); }

    EnglishTexts texts;
};

// A key holding each character that the encodings change.
const QString sampleKey = QStringLiteral("sk-a/b+c=d%e");

TEST_F(KeyRedactionTest, EveryFormOfTheKeyIsFoundAndRedacted) {
    const struct {
        const char* name;
        QString form;
    } cases[] = {
        {"as typed", sampleKey},
        {"URI component, upper-case hex", QStringLiteral("sk-a%2Fb%2Bc%3Dd%25e")},
        {"URI component, lower-case hex", QStringLiteral("sk-a%2fb%2bc%3dd%25e")},
        {"URI component, mixed hex case", QStringLiteral("sk-a%2fb%2Bc%3dd%25e")},
        {"only some characters encoded", QStringLiteral("sk-a%2Fb+c=d%25e")},
        {"JSON short escape", QStringLiteral("sk-a\\/b+c=d%e")},
        {"JSON unicode escapes, lower-case hex",
         QStringLiteral("sk-a\\/b\\u002bc\\u003dd\\u0025e")},
        {"JSON unicode escapes, upper-case hex", QStringLiteral("sk-a\\u002Fb\\u002Bc\\u003Dd%e")},
        {"JSON escapes of plain letters", QStringLiteral("\\u0073k\\u002da/b+c=d%e")},
    };
    for (const auto& c : cases) {
        const KeyRedactor redactor(sampleKey);
        const QString text =
            QStringLiteral("before ") + c.form + QStringLiteral(" after ") + c.form;
        EXPECT_TRUE(redactor.foundIn(text)) << c.name;
        EXPECT_EQ(redactor.redact(text),
                  QStringLiteral("before ") + redacted() + QStringLiteral(" after ") + redacted())
            << c.name;
    }
}

// A service may echo the key back in any encoding; each is redacted wherever it stands.
TEST_F(KeyRedactionTest, AKeyBeyondAsciiIsFoundInEveryFormBase64Included) {
    const QString odd = QString::fromUtf8("sk-Q\"\xC3\xA4\\z+/>>?");
    const char* forms[] = {
        "sk-Q\"\xC3\xA4\\z+/>>?",           // as typed
        "sk-Q%22%C3%A4%5Cz%2B%2F%3E%3E%3F", // URI-encoded
        "sk-Q%22%c3%a4%5cz%2b%2f%3e%3e%3f", // URI-encoded in lower-case hex
        "sk-Q\\\"\xC3\xA4\\\\z+/>>?",       // JSON-escaped
        R"(sk-Q\"\u00e4\\z+/>>?)",          // JSON-escaped as ASCII
        "c2stUSLDpFx6Ky8+Pj8=",             // Base64
        "c2stUSLDpFx6Ky8+Pj8",              // without padding
        "c2stUSLDpFx6Ky8-Pj8=",             // Base64 with the URL alphabet
        "c2stUSLDpFx6Ky8-Pj8",              // without padding
    };
    for (const char* form : forms) {
        const QString text =
            QStringLiteral("key ") + QString::fromUtf8(form) + QStringLiteral(" bad");
        EXPECT_EQ(KeyRedactor(odd).redact(text), QStringLiteral("key ") + redacted() + " bad")
            << form;
    }
}

TEST_F(KeyRedactionTest, OtherTextsStayAsTheyAre) {
    const KeyRedactor redactor(sampleKey);
    const QString others[] = {
        QStringLiteral("SK-A/B+C=D%E"),        // letters are matched in their own case
        QStringLiteral("sk-a/b+c=d"),          // a prefix of the key
        QStringLiteral("sk-a%2Gb+c=d%e"),      // not an escape
        QStringLiteral("sk-a\\U002Fb+c=d%e"),  // JSON writes a lower-case u
        QStringLiteral("replace $1 \\1 here"), // the replacement is never a pattern
    };
    for (const QString& text : others) {
        EXPECT_FALSE(redactor.foundIn(text)) << text.toStdString();
        EXPECT_EQ(redactor.redact(text), text) << text.toStdString();
    }
    // An empty key is found nowhere.
    EXPECT_FALSE(KeyRedactor(QString()).foundIn(QStringLiteral("anything")));
    EXPECT_EQ(KeyRedactor(QString()).redact(QStringLiteral("anything")),
              QStringLiteral("anything"));
}

TEST_F(KeyRedactionTest, KeysBeyondAsciiAndWithPatternCharacters) {
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");
    const struct {
        QString key;
        QString form;
    } cases[] = {
        {QString::fromUtf8("k\xC3\xA9y") + smile, QString::fromUtf8("k\xC3\xA9y") + smile},
        {QString::fromUtf8("k\xC3\xA9y") + smile, QStringLiteral("k%C3%A9y%f0%9f%98%80")},
        {QString::fromUtf8("k\xC3\xA9y") + smile, QStringLiteral("k\\u00e9y\\ud83d\\uDE00")},
        {QStringLiteral("a.b*c(d)[e]|f?\\g\"h"), QStringLiteral("a.b*c(d)[e]|f?\\g\"h")},
        {QStringLiteral("a.b*c(d)[e]|f?\\g\"h"), QStringLiteral("a.b*c(d)[e]|f?\\\\g\\\"h")},
        {QStringLiteral("a.b*c(d)[e]|f?\\g\"h"), QStringLiteral("a.b*c(d)%5Be%5D%7Cf%3F%5cg%22h")},
    };
    for (const auto& c : cases) {
        const KeyRedactor redactor(c.key);
        EXPECT_EQ(redactor.redact(QStringLiteral("<") + c.form + QStringLiteral(">")),
                  QStringLiteral("<") + redacted() + QStringLiteral(">"))
            << c.form.toStdString();
    }
    // A dot in the key is no wildcard.
    EXPECT_FALSE(KeyRedactor(QStringLiteral("a.b")).foundIn(QStringLiteral("axb")));
}

} // namespace
