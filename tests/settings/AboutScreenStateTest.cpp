/*
 * Exercises the state behind the about page without any widget: loading the version, opening
 * links, the mail contact and the licences page. Fakes supply the version, take the links and
 * record what the host was asked to show, copy or open. The state reports new data through its
 * changed signal, and load() and contact() are awaited before the results are read. Failures are
 * expected to end in a snack bar or in silence, depending on the action.
 */
#include "settings/AboutScreenState.h"

#include "core/PageRequests.h"
#include "i18n/I18n.h"

#include "support/Async.h"
#include "support/FakeAppVersion.h"
#include "support/FakeLinkOpener.h"
#include "support/FakePageHost.h"
#include "support/Pending.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace {

using testsupport::Pending;

using testsupport::ended;

class AboutState : public testing::Test {
protected:
    FakeAppVersion versions;
    FakeLinkOpener links;
    FakePageHost host;
    // Declared after the fakes it refers to, so it is built last and destroyed first. It is held
    // by pointer so that a test can close the page early.
    std::unique_ptr<AboutScreenState> state =
        std::make_unique<AboutScreenState>(versions, links, host);
};

TEST(AppVersionParts, TheFullVersionSplitsAtItsPlus) {
    // The split is made at the first plus: "2.0+7+x" gives "2.0" and "7+x". Without a plus there
    // is no build number, whereas a plus at the end gives one that is present but empty.
    const std::pair<const char*, AppVersionParts> cases[] = {
        {"1.2.2+118", {QStringLiteral("1.2.2"), QStringLiteral("118")}},
        {"1.2.2", {QStringLiteral("1.2.2"), std::nullopt}},
        {"1.2.2+", {QStringLiteral("1.2.2"), QString()}},
        {"2.0+7+x", {QStringLiteral("2.0"), QStringLiteral("7+x")}},
    };
    for (const auto& [full, parts] : cases) {
        EXPECT_EQ(AppVersionParts::split(QString::fromLatin1(full)), parts) << full;
    }
}

TEST_F(AboutState, TheVersionAndBuildArriveOnceAsked) {
    EXPECT_FALSE(state->version());
    EXPECT_FALSE(state->buildNumber());
    QSignalSpy changes(state.get(), &AboutScreenState::changed);
    await(state->load());
    EXPECT_EQ(versions.asked, 1);
    EXPECT_EQ(state->version(), std::optional<QString>(QStringLiteral("1.2.2")));
    EXPECT_EQ(state->buildNumber(), std::optional<QString>(QStringLiteral("118")));
    // Version and build are published together, with one signal and not one for each.
    EXPECT_EQ(changes.count(), 1);
}

TEST_F(AboutState, EveryOpeningGetsTheSameAnswer) {
    for (int opening = 0; opening < 2; ++opening) {
        AboutScreenState page(versions, links, host);
        await(page.load());
        EXPECT_EQ(page.version(), std::optional<QString>(QStringLiteral("1.2.2"))) << opening;
    }
}

TEST_F(AboutState, WithoutVersionInformationBothStayEmpty) {
    // Stands for a platform that has no version to offer: the load still completes, without a
    // signal and without a message to the user.
    versions.version.reset();
    QSignalSpy changes(state.get(), &AboutScreenState::changed);
    await(state->load());
    EXPECT_FALSE(state->version());
    EXPECT_FALSE(state->buildNumber());
    EXPECT_EQ(changes.count(), 0);
    EXPECT_TRUE(host.snackBars.empty());
}

TEST_F(AboutState, AVersionWithoutPlusHasNoBuildNumber) {
    versions.version = QStringLiteral("1.2.2");
    await(state->load());
    EXPECT_EQ(state->version(), std::optional<QString>(QStringLiteral("1.2.2")));
    EXPECT_FALSE(state->buildNumber());
}

TEST_F(AboutState, AVersionArrivingAfterThePageClosedTouchesNothing) {
    // The fake holds its answer back, so the load is suspended when the page is destroyed in the
    // next steps.
    versions.hold = true;
    Pending<bool> loading(ended(state->load()));
    ASSERT_FALSE(loading.done());
    // The page goes while its coroutine is still waiting. When the version is released, the
    // coroutine must finish without an error and without using the destroyed state.
    state.reset();
    ASSERT_TRUE(versions.release());
    ASSERT_TRUE(loading.done());
    EXPECT_FALSE(loading.failed());
}

TEST_F(AboutState, TheSiteLinksAreTheMakersOverHttps) {
    EXPECT_EQ(AboutScreenState::siteUrl(),
              QStringLiteral("https://tavrine.example.org/app/tavrine"));
    // The detail is the same address without its scheme, short enough to be read in a row.
    EXPECT_EQ(AboutScreenState::siteDetail(), QStringLiteral("tavrine.example.org/app/tavrine"));
    EXPECT_EQ(AboutScreenState::wishesUrl(),
              QStringLiteral("https://tavrine.example.org/app/tavrine/wishes"));
}

TEST_F(AboutState, ALinkNoBrowserTakesOrThatDoesNotParseShowsTheSnackBar) {
    struct Case {
        QString url;
        bool opens;
        int opened;
        bool snackBar;
    };
    // The first two cases reach the opener, which accepts one and refuses the other. The last two
    // never reach it, even though it would accept, because the text is rejected beforehand; the
    // user gets the same snack bar as for a refusal.
    const Case cases[] = {
        {AboutScreenState::siteUrl(), true, 1, false},
        {AboutScreenState::wishesUrl(), false, 1, true},
        {QStringLiteral("https://exa mple.org/"), true, 0, true},
        {QStringLiteral("not a link"), true, 0, true},
    };
    for (const Case& c : cases) {
        // The fakes are shared by all cases, so their records are cleared to let each case count
        // from zero.
        links.opened.clear();
        host.snackBars.clear();
        links.opens = c.opens;
        state->openUrl(c.url);
        EXPECT_EQ(links.opened.size(), c.opened) << c.url.toStdString();
        if (c.opened == 1) {
            EXPECT_EQ(links.opened[0], QUrl(c.url));
        }
        const std::vector<HostText> expected =
            c.snackBar ? std::vector{HostText::key(QStringLiteral("i18n.could_not_open_a_browser"))}
                       : std::vector<HostText>{};
        EXPECT_EQ(host.snackBars, expected) << c.url.toStdString();
    }
}

TEST_F(AboutState, TheContactOpensAMailToTheMaker) {
    await(state->contact());
    ASSERT_EQ(links.opened.size(), 1);
    EXPECT_EQ(links.opened[0].scheme(), QStringLiteral("mailto"));
    // In a mailto address the recipient is the path, as there is no host part.
    EXPECT_EQ(links.opened[0].path(), QStringLiteral("hello@tavrine.example.org"));
    EXPECT_TRUE(host.copied.isEmpty());
    EXPECT_TRUE(host.snackBars.empty());
}

TEST_F(AboutState, WithoutAMailProgramTheAddressIsCopied) {
    // With the opener refusing, the contact falls back to copying the bare address, without the
    // mailto scheme, and says so.
    links.opens = false;
    await(state->contact());
    EXPECT_EQ(host.copied, QStringList{QStringLiteral("hello@tavrine.example.org")});
    EXPECT_EQ(host.snackBars,
              std::vector{HostText::key(QStringLiteral("i18n.email_address_copied"))});
}

TEST_F(AboutState, AFailedCopyShowsNoClaimThatItWasCopied) {
    links.opens = false;
    // Both ways fail here, the mail program and the clipboard. The confirmation depends on the
    // copy having succeeded, so none may appear.
    host.copyFails = true;
    await(state->contact());
    EXPECT_TRUE(host.snackBars.empty());
}

TEST_F(AboutState, TheLicencesGetTheProductNameAndTheVersionAsKnown) {
    // Opened before the version is loaded, the licences page must still open, with the version
    // left empty. The second opening after load() carries 1.2.2.
    await(state->openLicenses());
    await(state->load());
    await(state->openLicenses());
    ASSERT_EQ(host.openedCount<LicensesRequest>(), 2);
    // The pointer form of any_cast gives null for another request type instead of throwing, which
    // the next check turns into a readable failure.
    const auto* first = std::any_cast<LicensesRequest>(&host.opened[0]);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->applicationName, T(QStringLiteral("Tavrine")));
    EXPECT_FALSE(first->version);
    EXPECT_EQ(host.lastOpened<LicensesRequest>()->version,
              std::optional<QString>(QStringLiteral("1.2.2")));
}

} // namespace
