/*
 * Exercises both directions of the search protocol without a network. searchWire::prepare turns a
 * provider configuration, key, query and time into headers and a body, and
 * searchWire::readResponse turns the bytes of a reply into sources or throws a SearchException.
 * Tables of cases fix the exact request text per service, the order of the checks before sending,
 * and which reply elements are kept, cut, redacted or dropped. The helpers below supply the
 * configuration, the fixed clock and the key, so that each table row states just what it varies.
 */
#include "search/SearchWire.h"
#include "core/Text.h"
#include "i18n/I18n.h"
#include "search/SearchException.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

constexpr qint64 now = 1'765'833'620'123'456LL; // 2025-12-15T21:20:20.123456Z
// The slash and the plus change under percent-encoding, so this key has a plain and an encoded
// form that differ: sk-Key/42+x and sk-Key%2F42%2Bx.
const QString wireKey = QStringLiteral("sk-Key/42+x");

SearchProviderConfig config(SearchService service, SearchTimeRange range = SearchTimeRange::any,
                            bool detailed = false, int maxResults = 5) {
    SearchProviderConfig c;
    c.id = QStringLiteral("1");
    c.name = QStringLiteral("S");
    c.service = service;
    // The default endpoint of each service passes the address check in prepare, so a test that is
    // not about endpoints need not set one.
    c.endpoint = searchService::defaultEndpoint(service);
    c.maxResults = maxResults;
    c.detailed = detailed;
    c.timeRange = range;
    return c;
}

// Runs the call and returns the message of the SearchException it throws. Each failure caught here
// must also report that it is neither a network failure nor safe to retry. Other exception types
// are not caught and fail the test. The marker text for success lets callers compare both outcomes
// as strings.
QString failure(const std::function<void()>& run) {
    try {
        run();
    } catch (const SearchException& error) {
        EXPECT_FALSE(error.networkFailure());
        EXPECT_FALSE(error.retrySafe());
        return error.message();
    }
    return QStringLiteral("<no failure>");
}

// The body is taken up to its first zero byte, so this suits text fixtures; cases with a chosen
// byte length call readResponse directly.
QList<SearchSource> readSources(SearchService service, const char* body, int maxResults = 5,
                                bool detailed = false) {
    return searchWire::readResponse(config(service, SearchTimeRange::any, detailed, maxResults),
                                    wireKey, QByteArray(body));
}

} // namespace

TEST(SearchWire, GoldenRequestBodies) {
    // Bodies are compared byte for byte, so key order counts. The detailed flag selects
    // search_depth for Tavily, type for Exa and need_content for DeepSeek, while the Bocha body
    // has the same shape with or without it. The range any adds nothing. The other ranges become a
    // word for Bocha and Tavily, a start time for Exa and an after: term inside the query for
    // DeepSeek. Counted from the fixed clock, a week gives 2025-12-08, a day 2025-12-14 and a year
    // 2024-12-15 with the time of day kept.
    struct Case {
        SearchService service;
        SearchTimeRange range;
        bool detailed;
        const char* body;
    } cases[] = {
        {SearchService::bocha, SearchTimeRange::any, false,
         R"({"query":"q \"x\"","count":5,"summary":true})"},
        {SearchService::bocha, SearchTimeRange::day, true,
         R"({"query":"q \"x\"","count":5,"summary":true,"freshness":"oneDay"})"},
        {SearchService::bocha, SearchTimeRange::week, false,
         R"({"query":"q \"x\"","count":5,"summary":true,"freshness":"oneWeek"})"},
        {SearchService::bocha, SearchTimeRange::month, false,
         R"({"query":"q \"x\"","count":5,"summary":true,"freshness":"oneMonth"})"},
        {SearchService::bocha, SearchTimeRange::year, false,
         R"({"query":"q \"x\"","count":5,"summary":true,"freshness":"oneYear"})"},
        {SearchService::tavily, SearchTimeRange::any, false,
         R"({"query":"q \"x\"","max_results":5,"search_depth":"basic","include_answer":false,)"
         R"("include_raw_content":false})"},
        {SearchService::tavily, SearchTimeRange::month, true,
         R"({"query":"q \"x\"","max_results":5,"search_depth":"advanced","include_answer":false,)"
         R"("include_raw_content":false,"time_range":"month"})"},
        {SearchService::exa, SearchTimeRange::any, false,
         R"({"query":"q \"x\"","numResults":5,"type":"fast","contents":{"text":{"maxCharacters":2000}}})"},
        {SearchService::exa, SearchTimeRange::year, true,
         R"({"query":"q \"x\"","numResults":5,"type":"auto","contents":{"text":{"maxCharacters":2000}},)"
         R"("startPublishedDate":"2024-12-15T21:20:20.123456Z"})"},
        {SearchService::deepseek, SearchTimeRange::any, false,
         R"({"query":"q \"x\"","count":5,"need_content":false})"},
        {SearchService::deepseek, SearchTimeRange::week, true,
         R"({"query":"q \"x\" after:2025-12-08","count":5,"need_content":true})"},
        {SearchService::deepseek, SearchTimeRange::day, false,
         R"({"query":"q \"x\" after:2025-12-14","count":5,"need_content":false})"},
    };
    for (const Case& c : cases) {
        // The query has spaces before it and a line break after it; the expected bodies hold
        // neither, so prepare must trim it. The inner quotes must come out escaped.
        const auto request = searchWire::prepare(config(c.service, c.range, c.detailed), wireKey,
                                                 QStringLiteral("  q \"x\"\n"), now);
        EXPECT_EQ(request.body, QByteArray(c.body))
            << searchService::name(c.service).toStdString() << " "
            << searchTimeRange::name(c.range).toStdString();
    }
}

TEST(SearchWire, HeadersCarryTheKeyUntrimmed) {
    const QString spaced = QStringLiteral(" k ");
    const auto exa =
        searchWire::prepare(config(SearchService::exa), spaced, QStringLiteral("q"), now);
    // A fatal check, because the lines below index into the list.
    ASSERT_EQ(exa.headers.size(), 2);
    EXPECT_EQ(exa.headers[0].first, "content-type");
    EXPECT_EQ(exa.headers[0].second, "application/json; charset=utf-8");
    EXPECT_EQ(exa.headers[1].first, "x-api-key");
    EXPECT_EQ(exa.headers[1].second, " k ");
    for (SearchService service :
         {SearchService::bocha, SearchService::tavily, SearchService::deepseek}) {
        const auto request = searchWire::prepare(config(service), spaced, QStringLiteral("q"), now);
        EXPECT_EQ(request.headers[1].first, "authorization");
        // Two spaces stand before the k: one ends the Bearer prefix and the other belongs to the
        // key. Trimming the key would lose it and the trailing one.
        EXPECT_EQ(request.headers[1].second, "Bearer  k ");
    }
}

TEST(SearchWire, QueriesAreCutInCodePoints) {
    QString longQuery;
    for (int i = 0; i < 1000; ++i) {
        // The emoji takes two UTF-16 units, so the finished text has 2000 code points in 3000
        // units. A cut counted in units would keep too little and could split a pair.
        longQuery += QString::fromUcs4(U"😀a"); // two code points, three units
    }
    const auto request =
        searchWire::prepare(config(SearchService::tavily), wireKey, longQuery, now);
    const Json body = Json::parse(request.body.toStdString());
    // Of the 2000 code points the general limit leaves 1000, which is 500 repeats of the pair.
    EXPECT_EQ(text::codePointLength(json::toQString(body["query"])), 1000);

    const QString deepSeek = searchWire::deepSeekQuery(longQuery, SearchTimeRange::week, now);
    // The limit of 128 covers the query and the suffix together. The suffix " after:2025-12-08"
    // has 17 characters, so 128 - 17 = 111 code points remain for the query, and the date is never
    // the part that gets cut.
    EXPECT_EQ(text::codePointLength(deepSeek), 128);
    EXPECT_TRUE(deepSeek.endsWith(QStringLiteral(" after:2025-12-08")));
    // Removing 17 units here equals removing 17 code points, since the suffix is plain ASCII.
    EXPECT_EQ(text::codePointLength(deepSeek.chopped(17)), 111);
    // Trailing white space of the cut part goes before the suffix.
    const QString spaced = QString(110, QLatin1Char('a')) + QStringLiteral("  bbb");
    // The query has 115 code points. Cutting at 111 leaves the 110 letters and one space; that
    // space goes, and the suffix brings its own, so a single space separates them.
    EXPECT_EQ(searchWire::deepSeekQuery(spaced, SearchTimeRange::week, now),
              QString(110, QLatin1Char('a')) + QStringLiteral(" after:2025-12-08"));
    // Without a range there is no suffix, and the whole 128 go to the query.
    EXPECT_EQ(searchWire::deepSeekQuery(QString(200, QLatin1Char('z')), SearchTimeRange::any, now),
              QString(128, QLatin1Char('z')));
}

TEST(SearchWire, ChecksBeforeSendingInOrder) {
    struct Case {
        const char* endpoint;
        const char* key;
        int maxResults;
        const char* query;
        const char* message;
    } cases[] = {
        {"http://10.0.2.2:8080/search", "k", 5, "q", nullptr},
        {"http://localhost/search", "k", 5, "q", nullptr},
        {"http://127.0.0.1:1/s", "k", 5, "q", nullptr},
        {"https://h.example:8443/s", "k", 10, "q", nullptr},
        {"http://10.0.2.3/search", "k", 5, "q", "i18n.search_endpoints_require_https_local"},
        {"http://example.com/search", "k", 5, "q", "i18n.search_endpoints_require_https_local"},
        {"https://h.example/search?", "k", 5, "q", "i18n.search_endpoints_require_https_local"},
        {"https://h.example/search#", "k", 5, "q", "i18n.search_endpoints_require_https_local"},
        {"https://u:p@h.example/s", "k", 5, "q", "i18n.search_endpoints_require_https_local"},
        {"ftp://h.example/s", "k", 5, "q", "i18n.search_endpoints_require_https_local"},
        {"https:///s", "k", 5, "q", "i18n.search_endpoints_require_https_local"},
        {"not a url", "", 0, "", "i18n.search_endpoints_require_https_local"},
        {"https://h.example/s", " \t", 0, "", "i18n.configure_a_search_service"},
        {"https://h.example/s", "k", 0, "", "i18n.choose_1_to_10_search"},
        {"https://h.example/s", "k", 11, "q", "i18n.choose_1_to_10_search"},
        {"https://h.example/s", "k", 1, " \u3000\uFEFF", "i18n.the_search_query_cannot"},
    };
    for (const Case& c : cases) {
        // The configuration starts out valid, so a failure can come only from the fields the row
        // overrides. The last row needs more than QString::trimmed, which does not treat U+FEFF as
        // white space.
        SearchProviderConfig cfg = config(SearchService::tavily);
        cfg.endpoint = QString::fromUtf8(c.endpoint);
        cfg.maxResults = c.maxResults;
        const QString message = failure([&] {
            searchWire::prepare(cfg, QString::fromUtf8(c.key), QString::fromUtf8(c.query), now);
        });
        EXPECT_EQ(message,
                  c.message ? T(QString::fromLatin1(c.message)) : QStringLiteral("<no failure>"))
            << c.endpoint;
    }
}

TEST(SearchWire, ResponseFixturesPerService) {
    // The content is trimmed, and an element without a title takes the host of its address
    // instead.
    const auto tavily = readSources(SearchService::tavily, R"({"results":[
        {"url":"https://t.example/1","title":"T1","content":"  body  ","published_date":"2025-01-01"},
        {"url":"https://t.example/2","content":"c2"}]})");
    ASSERT_EQ(tavily.size(), 2);
    EXPECT_EQ(tavily[0], (SearchSource{"T1", "https://t.example/1", "body", "2025-01-01"}));
    EXPECT_EQ(tavily[1].title, QStringLiteral("t.example"));

    // Here a null title passes on to name, and a null text passes on to the highlights, joined by
    // line breaks. The third element has no text at all and is dropped, which leaves two.
    const auto exa = readSources(SearchService::exa, R"({"results":[
        {"url":"https://e.example/1","title":"E","text":"text","publishedDate":"2025-02-02"},
        {"url":"https://e.example/2","title":null,"name":"N","text":null,"highlights":["a","b"]},
        {"url":"https://e.example/3","title":"x","highlights":null}]})");
    ASSERT_EQ(exa.size(), 2);
    EXPECT_EQ(exa[0].publishedAt, QStringLiteral("2025-02-02"));
    EXPECT_EQ(exa[1].title, QStringLiteral("N"));
    EXPECT_EQ(exa[1].excerpt, QStringLiteral("a\nb"));
    // Highlights of the wrong type are not skipped like null: they make the whole response
    // invalid.
    EXPECT_EQ(failure([] {
                  readSources(SearchService::exa,
                              R"({"results":[{"url":"https://e.example/","highlights":"ab"}]})");
              }),
              T(QStringLiteral("i18n.invalid_search_response_check")));

    // Bocha prefers summary and falls back to snippet when summary is null, as the two elements
    // show in turn.
    const char* bochaBody = R"({"code":200,"data":{"webPages":{"value":[
        {"url":"https://b.example/1","name":"B1","summary":null,"snippet":"snip","datePublished":"d"},
        {"url":"https://b.example/2","name":"B2","summary":"sum","snippet":"snip"}]}}})";
    const auto bocha = readSources(SearchService::bocha, bochaBody);
    ASSERT_EQ(bocha.size(), 2);
    EXPECT_EQ(bocha[0].excerpt, QStringLiteral("snip"));
    EXPECT_EQ(bocha[0].title, QStringLiteral("B1"));
    EXPECT_EQ(bocha[0].publishedAt, QStringLiteral("d"));
    EXPECT_EQ(bocha[1].excerpt, QStringLiteral("sum"));
    // The success code may be the string "200", and without a data member the search for the list
    // starts at the root.
    EXPECT_EQ(
        readSources(
            SearchService::bocha,
            R"({"code":"200","webPages":{"value":[{"url":"https://r.example/","summary":"s"}]}})")
            .size(),
        1);
    // A floating-point 200.0 counts as success too, and a null data is treated like a missing one.
    EXPECT_EQ(
        readSources(
            SearchService::bocha,
            R"({"code":200.0,"data":null,"webPages":{"value":[{"url":"https://r.example/","summary":"s"}]}})")
            .size(),
        1);

    const char* deepSeekBody = R"({"results":[
        {"url":"https://d.example/1","title":"D1","content":"full","summary":"short"},
        {"url":"https://d.example/2","title":"D2","content":"  ","summary":" ","snippet":"snip"},
        {"url":"https://d.example/3","title":"D3","summary":7,"date":"2025"}]})";
    // In brief mode summary comes before content. The second element has only blanks in both and
    // falls through to snippet; the third has a number as its summary and no other text, so it is
    // dropped.
    const auto brief = readSources(SearchService::deepseek, deepSeekBody, 5, false);
    ASSERT_EQ(brief.size(), 2);
    EXPECT_EQ(brief[0].excerpt, QStringLiteral("short"));
    EXPECT_EQ(brief[1].excerpt, QStringLiteral("snip"));
    const auto detailed = readSources(SearchService::deepseek, deepSeekBody, 5, true);
    // The same body read in detailed mode puts content first: "full" replaces "short".
    EXPECT_EQ(detailed[0].excerpt, QStringLiteral("full"));
}

// "data" (else the root), then "webPages", then "value", each taken while the step before is
// an object: a list found on the way is the result array.
TEST(SearchWire, BochaResultsFollowTheChainToTheFirstList) {
    // Four of the five bodies have no code member, so a missing code is not an error; only a
    // present one must mean success.
    const char* bodies[] = {
        R"({"code":200,"data":{"webPages":[{"url":"https://b.example/","summary":"s"}]}})",
        R"({"webPages":[{"url":"https://b.example/","summary":"s"}]})",
        R"({"data":null,"webPages":[{"url":"https://b.example/","summary":"s"}]})",
        R"({"data":{"webPages":{"value":[{"url":"https://b.example/","summary":"s"}]}}})",
        R"({"data":[{"url":"https://b.example/","summary":"s"}]})",
    };
    for (const char* body : bodies) {
        const QList<SearchSource> sources = readSources(SearchService::bocha, body);
        ASSERT_EQ(sources.size(), 1) << body;
        // None of the elements has a name or title, so the title is the host.
        EXPECT_EQ(sources[0], (SearchSource{"b.example", "https://b.example/", "s", std::nullopt}))
            << body;
    }
}

// A key holding "/", "+", "=" and "%" in each form a service echoes it.
TEST(SearchWire, TheKeyInAnyFormDropsTheResultOrIsRedacted) {
    const QString awkwardKey = QStringLiteral("sk-a/b+c=d%e");
    const QString redacted = T(QStringLiteral("i18n.redacted"));
    // The second and third forms differ only in the case of the hex digits. The fourth is placed
    // inside a JSON string, so parsing turns it back into the plain key; a search of the raw reply
    // bytes for the key would miss it.
    const char* forms[] = {
        "sk-a/b+c=d%e", "sk-a%2Fb%2Bc%3Dd%25e", "sk-a%2fb%2bc%3dd%25e",
        R"(sk-a\/b\u002bc\u003Dd\u0025e)", // JSON escapes inside the decoded text
    };
    for (const char* form : forms) {
        // The key sits in the address of the only element. That element is dropped as a whole, so
        // the reply ends up with no usable content.
        const QByteArray inUrl = QByteArrayLiteral(R"({"results":[{"url":"https://a.example/?k=)") +
                                 form + QByteArrayLiteral(R"(","content":"c"}]})");
        EXPECT_EQ(failure([&] {
                      searchWire::readResponse(config(SearchService::tavily), awkwardKey, inUrl);
                  }),
                  T(QStringLiteral("i18n.no_usable_web_content_was")))
            << form;
        // In the title, the content and the date the key is replaced where it stands, and the
        // source is kept with the text around it.
        const QByteArray inTexts =
            QByteArrayLiteral(R"({"results":[{"url":"https://a.example/","title":"t )") + form +
            QByteArrayLiteral(R"(","content":"c )") + form +
            QByteArrayLiteral(R"(","published_date":")") + form + QByteArrayLiteral(R"("}]})");
        const QList<SearchSource> sources =
            searchWire::readResponse(config(SearchService::tavily), awkwardKey, inTexts);
        ASSERT_EQ(sources.size(), 1) << form;
        EXPECT_EQ(sources[0].title, QStringLiteral("t ") + redacted) << form;
        EXPECT_EQ(sources[0].excerpt, QStringLiteral("c ") + redacted) << form;
        EXPECT_EQ(sources[0].publishedAt, redacted) << form;
    }
}

TEST(SearchWire, ResponseFailures) {
    // An empty list and a missing or mistyped one give different messages: {"webPages":[]} has no
    // usable content, while {"webPages":{}} is invalid. An error member of any kind but null fails
    // even beside a results list; "error":null is passed over, and the walk then skips the
    // elements that are not objects. The reply with the lone byte C3 is refused because it is not
    // valid UTF-8.
    struct Case {
        SearchService service;
        QByteArray body;
        const char* message;
    } cases[] = {
        {SearchService::tavily, "not json", "i18n.invalid_search_response_check"},
        {SearchService::tavily, "[]", "i18n.invalid_search_response_check"},
        {SearchService::tavily, "\"text\"", "i18n.invalid_search_response_check"},
        {SearchService::tavily, QByteArray("{\"results\":[],\"x\":\"\xC3\"}"),
         "i18n.invalid_search_response_check"},
        {SearchService::tavily, R"({"results":{}})", "i18n.invalid_search_response_check"},
        {SearchService::tavily, R"({"other":[]})", "i18n.invalid_search_response_check"},
        {SearchService::exa, R"({"error":"bad key","results":[]})",
         "i18n.the_search_service_returned"},
        {SearchService::exa, R"({"error":{},"results":[]})", "i18n.the_search_service_returned"},
        {SearchService::bocha, R"({"code":400,"data":{"webPages":{"value":[]}}})",
         "i18n.the_search_service_returned"},
        {SearchService::bocha, R"({"code":"ok","data":{"webPages":{"value":[]}}})",
         "i18n.the_search_service_returned"},
        {SearchService::bocha, R"({"data":{"webPages":[]}})", "i18n.no_usable_web_content_was"},
        {SearchService::bocha, R"({"data":{"webPages":{}}})", "i18n.invalid_search_response_check"},
        {SearchService::bocha, R"({"data":{"pages":[]}})", "i18n.invalid_search_response_check"},
        {SearchService::bocha, R"({"data":{"webPages":{"value":{}}}})",
         "i18n.invalid_search_response_check"},
        {SearchService::bocha, R"({"data":[]})", "i18n.no_usable_web_content_was"},
        {SearchService::bocha, R"({"data":"x"})", "i18n.invalid_search_response_check"},
        {SearchService::tavily, R"({"results":[]})", "i18n.no_usable_web_content_was"},
        {SearchService::tavily,
         R"({"error":null,"results":[1,"x",null,{"url":"https://a.example/"}]})",
         "i18n.no_usable_web_content_was"},
        {SearchService::tavily, QByteArray(searchWire::maxResponseBytes + 1, ' '),
         "i18n.search_response_too_large_reduce"},
    };
    // The last row is one byte over the cap and holds only spaces, which is not JSON either. Its
    // message shows that the size is checked before parsing.
    for (const Case& c : cases) {
        EXPECT_EQ(failure([&] { searchWire::readResponse(config(c.service), wireKey, c.body); }),
                  T(QString::fromLatin1(c.message)))
            << c.body.left(80).toStdString();
    }
    // Exactly the cap is accepted.
    QByteArray atCap = R"({"results":[{"url":"https://a.example/","content":"c"}]})";
    // Spaces after the closing brace are legal JSON, so the padding changes the length to exactly
    // the cap and nothing else.
    atCap += QByteArray(searchWire::maxResponseBytes - atCap.size(), ' ');
    EXPECT_EQ(searchWire::readResponse(config(SearchService::tavily), wireKey, atCap).size(), 1);
}

TEST(SearchWire, KeepTable) {
    const QString encoded = text::uriComponent(wireKey);
    EXPECT_EQ(encoded, QStringLiteral("sk-Key%2F42%2Bx"));
    const QString longUrl = QStringLiteral("https://a.example/") + QString(2048 - 18, 'p');
    ASSERT_EQ(longUrl.size(), 2048);
    const QString redacted = T(QStringLiteral("i18n.redacted"));

    // The raw strings use the delimiter ~ because the javascript row contains a parenthesis
    // followed by a quote, which would end a plain raw string. Among the kept rows, a blank title
    // falls back to the host, but a title with text keeps its outer spaces, unlike the content. A
    // title of the wrong type also gives the host, and name is not tried, whereas a null title
    // passes on to name.
    struct Case {
        QString element;
        bool kept;
        QString title;
        QString excerpt;
    } cases[] = {
        {R"~({"url":"https://a.example/?k=sk-Key/42+x","content":"c"})~", false, {}, {}},
        {R"~({"url":"https://a.example/?k=sk-Key%2F42%2Bx","content":"c"})~", false, {}, {}},
        {R"~({"url":"ftp://a.example/","content":"c"})~", false, {}, {}},
        {R"~({"url":"https://u@a.example/","content":"c"})~", false, {}, {}},
        {R"~({"url":"javascript:alert(1)","content":"c"})~", false, {}, {}},
        {R"~({"url":7,"content":"c"})~", false, {}, {}},
        {R"~({"content":"c"})~", false, {}, {}},
        {QStringLiteral(R"~({"url":"%1","content":"c"})~").arg(longUrl), true, "a.example", "c"},
        {QStringLiteral(R"~({"url":"%1p","content":"c"})~").arg(longUrl), false, {}, {}},
        {R"~({"url":"https://a.example/","content":" \n "})~", false, {}, {}},
        {R"~({"url":"https://a.example/","content":5})~", false, {}, {}},
        {R"~({"url":"https://a.example/","title":"Key sk-Key/42+x and sk-Key%2F42%2Bx",)~"
         R"~("content":"  x sk-Key/42+x\n\n  y  "})~",
         true, "Key " + redacted + " and " + redacted, "x " + redacted + "\n\n  y"},
        {R"~({"url":"https://a.example/","title":"  ","content":"c"})~", true, "a.example", "c"},
        {R"~({"url":"https://a.example/","title":"  spaced  title ","content":"c"})~", true,
         "  spaced  title ", "c"},
        {R"~({"url":"https://a.example/","title":5,"name":"n","content":"c"})~", true, "a.example",
         "c"},
    };
    for (const Case& c : cases) {
        // Each reply holds one element, so dropping it leaves nothing and readResponse throws.
        // Kept and dropped rows are thereby told apart by return or exception.
        const QByteArray body =
            QByteArrayLiteral(R"~({"results":[)~") + c.element.toUtf8() + QByteArrayLiteral("]}");
        try {
            const auto sources =
                searchWire::readResponse(config(SearchService::tavily), wireKey, body);
            // Reached only when nothing was thrown, so a row that should be dropped fails here and
            // ends the test.
            ASSERT_TRUE(c.kept) << c.element.toStdString();
            ASSERT_EQ(sources.size(), 1);
            EXPECT_EQ(sources[0].title, c.title) << c.element.toStdString();
            EXPECT_EQ(sources[0].excerpt, c.excerpt) << c.element.toStdString();
            EXPECT_FALSE(sources[0].title.contains(wireKey));
        } catch (const SearchException& error) {
            // The counterpart for the thrown case: the row must be one that expects a drop, and
            // the reason must be the lack of content, not an invalid reply.
            EXPECT_FALSE(c.kept) << c.element.toStdString();
            EXPECT_EQ(error.message(), T(QStringLiteral("i18n.no_usable_web_content_was")));
        }
    }
}

// An address counts as seen even if its element is then dropped for lack of text, so a later copy
// with text does not replace it. In the first reply this leaves only the first b.example.
TEST(SearchWire, WalkDeduplicatesCutsAndStopsAtTheCount) {
    // The first of two equal URLs has no text: neither is kept.
    EXPECT_EQ(readSources(SearchService::tavily, R"({"results":[
        {"url":"https://a.example/","content":""},
        {"url":"https://a.example/","content":"c"},
        {"url":"https://b.example/","content":"b"},
        {"url":"https://b.example/","content":"again"}]})")
                  .size(),
              1);

    QByteArray ten = R"({"results":[)";
    for (int i = 0; i < 10; ++i) {
        ten += QByteArray(i ? "," : "") + "{\"url\":\"https://r.example/" + QByteArray::number(i) +
               "\",\"content\":\"c\"}";
    }
    ten += "]}";
    // With a limit of 3 the walk keeps elements 0, 1 and 2 in the order of the reply.
    const auto three = readSources(SearchService::tavily, ten.constData(), 3);
    ASSERT_EQ(three.size(), 3);
    EXPECT_EQ(three[2].url, QStringLiteral("https://r.example/2"));

    // Cuts count code points; white space inside stays.
    const QString emoji = QString::fromUcs4(U"😀");
    QString title, excerpt, date;
    for (int i = 0; i < 300; ++i) {
        title += emoji;
    }
    // Emojis stand at even positions and spaces at odd ones. The x put in front below shifts them
    // by one, so the 2000th code point is an emoji at position 1998. Without it the cut would end
    // on a space, where trimming could leave fewer than 2000.
    for (int i = 0; i < 2100; ++i) {
        excerpt += (i % 2 ? QStringLiteral(" ") : emoji);
    }
    date = QString(150, QLatin1Char('9'));
    // The inner pairs form one object, and the extra layer of braces around it makes the list that
    // results must hold.
    Json body = {{"results",
                  {{{"url", "https://a.example/"},
                    {"title", json::toStd(title)},
                    {"content", json::toStd(QStringLiteral("x") + excerpt + QStringLiteral("x"))},
                    {"date", json::toStd(date)}}}}};
    const auto cut =
        searchWire::readResponse(config(SearchService::tavily), wireKey, json::dump(body));
    EXPECT_EQ(text::codePointLength(cut[0].title), 200);
    EXPECT_EQ(text::codePointLength(cut[0].excerpt), 2000);
    // The date is plain ASCII, so size() and the number of code points agree: 150 characters are
    // cut to 100.
    EXPECT_EQ(cut[0].publishedAt->size(), 100);
    // A date of another type gives none; an earlier null key is passed over.
    const auto dates = readSources(SearchService::tavily, R"({"results":[
        {"url":"https://a.example/","content":"c","publishedDate":null,"datePublished":"dp"},
        {"url":"https://b.example/","content":"c","publishedDate":20250101,"date":"d"}]})");
    EXPECT_EQ(dates[0].publishedAt, QStringLiteral("dp"));
    // The number under publishedDate ends the search, so the "d" under date is not used. The
    // source itself is still kept, only without a date.
    EXPECT_FALSE(dates[1].publishedAt);
}
