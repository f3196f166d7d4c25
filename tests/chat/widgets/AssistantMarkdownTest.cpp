/*
 * Drives the Markdown view of a reply with real mouse and key events and checks its links,
 * copying, colours, streaming and pictures, with a loopback server as the remote side. Fixture
 * builds shown views that use one image loader and gather the link targets they report. To click
 * something, pointOf finds the text carrying a link or image property and returns its place in the
 * viewport. A remote picture goes from a text placeholder through a click and a request to an
 * image in the document. Loading ends in the event loop, so tests spin until the document changes,
 * or wait briefly before they claim that no request came.
 */
#include "chat/widgets/AssistantMarkdown.h"

#include "ui/IosColors.h"

#include "support/DocumentDump.h"
#include "support/LoopbackServer.h"
#include "support/SpinUntil.h"
#include "support/TestImages.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <zlib.h>

using testsupport::LoopbackServer;
using testsupport::Reply;

namespace {

// The tests' server listens on 127.0.0.1, which the product's policy refuses.
class AllowLoopback final : public http::AddressPolicy {
public:
    http::AddressDecision vet(const QString&, const QList<QHostAddress>& addresses) override {
        // With no address there is nothing to take first, so an empty list is refused; otherwise
        // the first one is allowed whatever it is.
        return addresses.isEmpty() ? http::AddressDecision::refuse(QStringLiteral("none"))
                                   : http::AddressDecision::allow(addresses.first());
    }
    // This second check, on the address being connected to, keeps the tests' traffic on the local
    // machine.
    bool allowConnect(const QHostAddress& address) override { return address.isLoopback(); }
};

// A plain one-colour picture; the tests depend on its size and not on what it shows.
QByteArray pngBytes(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    return testimages::encode(image, "png");
}

// The order of the fields matters, because the loader is built from client and policy. The views
// report links through this object, so it has to outlive them: tests declare it before their
// views. A test that needs another loader must replace it before calling view.
struct Fixture {
    http::HttpClient client;
    std::shared_ptr<http::AddressPolicy> policy = std::make_shared<AllowLoopback>();
    std::shared_ptr<markdown::HttpImageLoader> loader =
        std::make_shared<markdown::HttpImageLoader>(client, policy);
    QStringList links;

    std::unique_ptr<AssistantMarkdown> view(const QString& data, bool showImages = true,
                                            int width = 400) {
        auto shown = std::make_unique<AssistantMarkdown>(
            data, showImages, [this](const QString& target) { links << target; }, loader);
        // Sized twice: the first gives the view its width, the second the height its text needs at
        // that width, so that the whole document is visible and can be clicked or grabbed.
        shown->resize(width, 200);
        shown->show();
        shown->resize(width, shown->heightForWidth(width));
        // An ASSERT cannot be used here, since it returns without a value and this function has to
        // return the view.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(shown.get()));
        return shown;
    }
};

// Where the first character holding property with value sits, in viewport coordinates.
std::optional<QPoint> pointOf(const AssistantMarkdown& view, int property, const QString& value) {
    for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            // A fragment without the property yields an empty string, so a search for an empty
            // value would match ordinary text.
            if (fragment.charFormat().stringProperty(property) != value)
                continue;
            // The two cursors stand before and after the first character, and the point is halfway
            // between them. With edges at x 40 and 48 that is 44, well inside the character and
            // not on its border, where a click could land beside it.
            QTextCursor start(view.document());
            start.setPosition(fragment.position());
            QTextCursor next = start;
            next.setPosition(fragment.position() + 1);
            const QRect left = view.cursorRect(start);
            const QRect right = view.cursorRect(next);
            return QPoint((left.left() + right.left()) / 2, left.center().y());
        }
    }
    // Also an answer the tests use: no such point means that nothing in the view carries that link
    // or image address.
    return std::nullopt;
}

// The event is handled before this returns. The button is the left one for every type, while
// buttons is what is still held afterwards, so a release passes NoButton.
void sendMouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, target->mapToGlobal(at), Qt::LeftButton, buttons, {});
    QApplication::sendEvent(target, &event);
}

// A placeholder is ordinary text and does not count; only a fragment with an image format does.
bool showsPicture(const AssistantMarkdown& view) {
    for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat())
                return true;
    return false;
}

// Without a picture the result is an empty format whose width and height are 0, so wait for
// showsPicture before reading sizes.
QTextImageFormat firstPicture(const AssistantMarkdown& view) {
    for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat())
                return it.fragment().charFormat().toImageFormat();
    return {};
}

QString allText(const AssistantMarkdown& view) {
    return view.document()->toPlainText();
}

TEST(AssistantMarkdownLinks, AClickCallsOnLinkOnceWithTheTargetAsWritten) {
    // The targets cover a query with an ampersand, spaces with letters outside ASCII, and a scheme
    // that is not a web address. Each must reach the callback unchanged, neither encoded nor
    // filtered; what to do with it is the callback's affair.
    const QString targets[] = {
        QStringLiteral("https://a.b/c?d=1&e=2"),
        QString::fromUtf8("https://a.b/ü ß/x y"),
        QStringLiteral("javascript:alert(1)"),
    };
    for (const QString& target : targets) {
        Fixture f;
        // Markdown ends a bare link target at a space, so a target with spaces has to stand in
        // angle brackets.
        const QString source = target.contains(u' ')
                                   ? QStringLiteral("see [x](<%1>) now").arg(target)
                                   : QStringLiteral("see [x](%1) now").arg(target);
        auto view = f.view(source);
        const std::optional<QPoint> at = pointOf(*view, markdown::property::linkTarget, target);
        ASSERT_TRUE(at) << target.toStdString();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, *at);
        EXPECT_EQ(f.links, QStringList{target});
    }
}

TEST(AssistantMarkdownLinks, TabReachesEachLinkAndEnterOpensIt) {
    QStringList links;
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* view = new AssistantMarkdown(
        QStringLiteral("see [one](https://a.example) and [two **bold**](https://b.example) end"),
        false, [&links](const QString& target) { links << target; });
    // Gives the Tab key somewhere to go after the last link. The layout makes both widgets
    // children of window, which deletes them.
    auto* after = new QLineEdit;
    column->addWidget(view);
    column->addWidget(after);
    window.resize(400, 200);
    window.show();
    window.activateWindow();
    // Keyboard focus needs an active window; without it the focus check at the end could not hold.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    view->setFocus(Qt::TabFocusReason);
    // The link reached by the keyboard is the selected text, so the selection tells which one it
    // is.
    const auto selected = [view] { return view->textCursor().selectedText(); };
    QTest::keyClick(view, Qt::Key_Tab);
    EXPECT_EQ(selected(), QStringLiteral("one"));
    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_EQ(links, QStringList{"https://a.example"});
    QTest::keyClick(view, Qt::Key_Tab);
    // The bold word splits this link into two pieces with different formats, yet it is a single
    // stop for the Tab key.
    EXPECT_EQ(selected(), QStringLiteral("two bold"));
    QTest::keyClick(view, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(selected(), QStringLiteral("one"));
    // From "one" the first Tab goes to the second link and the next one leaves the view.
    QTest::keyClick(view, Qt::Key_Tab);
    QTest::keyClick(view, Qt::Key_Tab);
    EXPECT_TRUE(after->hasFocus()) << "past the last link the keyboard moves on";
    // Still the one link opened with Return: moving between links opens none.
    EXPECT_EQ(links.size(), 1);
}

TEST(AssistantMarkdownLinks, ASelectionDragOrAPressOffTheLinkIsNoClick) {
    Fixture f;
    auto view = f.view(QStringLiteral("some words before [link](https://a.b/) and after"));
    const QPoint link =
        *pointOf(*view, markdown::property::linkTarget, QStringLiteral("https://a.b/"));
    QWidget* viewport = view->viewport();
    // Pressed on the link, dragged across the text and back, released on the link.
    sendMouse(viewport, QEvent::MouseButtonPress, link, Qt::LeftButton);
    // Going 120 pixels away and coming back to 2 pixels from the start makes this a drag, although
    // press and release are both on the link.
    sendMouse(viewport, QEvent::MouseMove, link + QPoint(120, 0), Qt::LeftButton);
    sendMouse(viewport, QEvent::MouseMove, link + QPoint(2, 0), Qt::LeftButton);
    sendMouse(viewport, QEvent::MouseButtonRelease, link + QPoint(2, 0), Qt::NoButton);
    EXPECT_TRUE(view->textCursor().hasSelection());
    // Pressed beside the link and released on it.
    view->setTextCursor(QTextCursor(view->document()));
    // x 2 is in the words before the link, at the link's height, so only the release is on it.
    sendMouse(viewport, QEvent::MouseButtonPress, QPoint(2, link.y()), Qt::LeftButton);
    sendMouse(viewport, QEvent::MouseButtonRelease, link, Qt::NoButton);
    EXPECT_TRUE(f.links.isEmpty());
}

TEST(AssistantMarkdownView, CopiesPlainTextAndGivesWheelAndHeightToItsOwner) {
    Fixture f;
    auto view = f.view(QStringLiteral("**bold** and `code`\n\n") +
                       QStringLiteral("long words ").repeated(60));
    view->selectAll();
    QTest::keyClick(view.get(), Qt::Key_C, Qt::ControlModifier);
    const QMimeData* copied = QApplication::clipboard()->mimeData();
    ASSERT_NE(copied, nullptr);
    EXPECT_FALSE(copied->hasHtml());
    // The marks are gone, and the blank line between the paragraphs in the source comes out as a
    // line break.
    EXPECT_TRUE(copied->text().startsWith(QStringLiteral("bold and code\n")));

    // The sixty repeats wrap into more lines at 200 than at 600, so the height has to follow the
    // width; the owner is to give the view that height, as it has no vertical scroll bar.
    EXPECT_GT(view->heightForWidth(200), view->heightForWidth(600));
    EXPECT_EQ(view->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // An angle of -120 is one notch downwards. Left unaccepted, the event can go on to the widget
    // around the view, which does the scrolling.
    QWheelEvent wheel(QPointF(5, 5), view->mapToGlobal(QPointF(5, 5)), {}, {0, -120}, Qt::NoButton,
                      {}, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view->viewport(), &wheel);
    EXPECT_FALSE(wheel.isAccepted());
}

TEST(AssistantMarkdownView, ColoursFollowThePalette) {
    // The palette is shared by the whole process, so it is put back at the end for the tests that
    // follow.
    const IosPalette saved = IosColors::current();
    Fixture f;
    auto view = f.view(QStringLiteral("plain"));
    // Dark and light are swapped along with the skin, so a view that kept its old colours would be
    // noticed.
    IosColors::setCurrent(IosColors::resolve(PaletteSkin::violet, !saved.dark));
    // The event is delivered directly, so the view has already taken the new colours when the
    // format is read.
    QEvent change(QEvent::PaletteChange);
    QApplication::sendEvent(view.get(), &change);
    const QTextCharFormat format = view->document()->begin().begin().fragment().charFormat();
    EXPECT_EQ(format.foreground().color(), IosColors::current().label);
    IosColors::setCurrent(saved);
}

TEST(AssistantMarkdownView, PaintsCodeGroundsAndQuoteBars) {
    Fixture f;
    auto view = f.view(QStringLiteral("> quoted words\n\n```\ncode line\n```"));
    // Positions from the document's layout are used as pixels of this picture. That works only
    // while the view is unscrolled, its text starts at the corner and one unit is one pixel.
    const QImage shot = view->grab().toImage();
    const IosPalette& palette = IosColors::current();
    const QTextBlock quote = view->document()->begin();
    const QRectF quoteRect = view->document()->documentLayout()->blockBoundingRect(quote);
    // x 1 is at the left edge, where the bar of the quote runs, at half the height of the quoted
    // block.
    EXPECT_EQ(shot.pixelColor(1, int(quoteRect.center().y())), palette.blue);
    const QRectF codeRect =
        view->document()->documentLayout()->blockBoundingRect(view->document()->lastBlock());
    // Four pixels past the right end of the block there is no text, so the colour found is the
    // ground that extends beyond it.
    EXPECT_EQ(shot.pixelColor(int(codeRect.right()) + 4, int(codeRect.center().y())),
              palette.background);
}

TEST(AssistantMarkdownView, StreamingInPlaceEndsLikeAFreshView) {
    Fixture f;
    const QString text =
        QStringLiteral("# Head\n\npara one\n\n- a\n- b\n\n```\nx\n```\n\nlast words");
    auto streamed = f.view(QString());
    // Every prefix is set in turn, so the view passes through half-written states, such as a code
    // fence that is open but not yet closed.
    for (qsizetype cut = 1; cut <= text.size(); ++cut)
        streamed->setData(text.left(cut));
    // Shows that blocks were really reused; a view rebuilt from scratch each time would pass the
    // comparison below without testing anything.
    EXPECT_GT(streamed->render().keptBlocks(), 0);
    auto fresh = f.view(text);
    EXPECT_EQ(testsupport::dumpDocument(*streamed->document()).toStdString(),
              testsupport::dumpDocument(*fresh->document()).toStdString());
}

TEST(AssistantMarkdownImages, WithImagesOffNothingLoads) {
    LoopbackServer server;
    Fixture f;
    const QString address = QString::fromLatin1(server.url("/a.png"));
    auto named = f.view(QStringLiteral("![cat](%1)").arg(address), false);
    EXPECT_EQ(allText(*named), QStringLiteral("cat"));
    auto bare = f.view(QStringLiteral("![](%1)").arg(address), false);
    // With no alternative text the address itself stands in for the picture.
    EXPECT_EQ(allText(*bare), address);
    EXPECT_FALSE(pointOf(*named, markdown::property::imageAddress, address));
    // A request would only arrive through the event loop, so it gets 50 ms to show up before the
    // list is checked.
    QTest::qWait(50);
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST(AssistantMarkdownImages, ARemoteImageLoadsOnlyOnAClickAndFitsTheWidth) {
    LoopbackServer server;
    server.route("/a.png", Reply::text(200, pngBytes(800, 200), "image/png"));
    Fixture f;
    const QString address = QString::fromLatin1(server.url("/a.png"));
    auto view = f.view(QStringLiteral("![cat](%1)").arg(address));
    EXPECT_TRUE(allText(*view).contains(QStringLiteral("cat")));
    // Before the click the placeholder names the host the picture would come from.
    EXPECT_TRUE(allText(*view).contains(QStringLiteral("127.0.0.1")));
    QTest::qWait(50);
    EXPECT_TRUE(server.requests().isEmpty());

    const std::optional<QPoint> at = pointOf(*view, markdown::property::imageAddress, address);
    ASSERT_TRUE(at);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, *at);
    ASSERT_TRUE(spinUntil([&] { return showsPicture(*view); }));
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].method, QByteArray("GET"));
    EXPECT_EQ(server.requests()[0].path(), QByteArray("/a.png"));
    const QTextImageFormat picture = firstPicture(*view);
    // The picture is 800 by 200, wider than the view, so it shrinks to the viewport's width and
    // keeps its 4 to 1 shape: 400 wide would give 100 high.
    EXPECT_EQ(int(picture.width()), view->viewport()->width());
    EXPECT_EQ(int(picture.height()), view->viewport()->width() / 4);

    // Rendered again, the picture stays without another request.
    view->setData(view->data() + QStringLiteral("\n\nmore"));
    EXPECT_TRUE(showsPicture(*view));
    QTest::qWait(50);
    // The count is still the one from the click, so the new text was rendered with the picture
    // already loaded.
    EXPECT_EQ(server.requests().size(), 1);
}

TEST(AssistantMarkdownImages, AFailedLoadBringsThePlaceholderBackWithAFailureLine) {
    struct Case {
        const char* name;
        Reply reply;
        bool productPolicy;
    };
    // The cap case sends 1024 bytes 10241 times, 10,486,784 in all, which is 1024 more than 10
    // MiB. The third case has the right type in its header but no image in its body.
    const Case cases[] = {
        {"notFound", Reply::text(404, "missing"), false},
        {"overTheCap",
         Reply().header("content-type", "image/png").repeat(QByteArray(1024, 'x'), 10 * 1024 + 1),
         false},
        {"notAnImage", Reply::text(200, "plain words", "image/png"), false},
        {"loopbackRefused", Reply::text(200, pngBytes(10, 10), "image/png"), true},
    };
    for (const Case& c : cases) {
        LoopbackServer server;
        server.route("/a.png", c.reply);
        Fixture f;
        // The loader has to be replaced before the view is made, as the view receives it when it
        // is built.
        if (c.productPolicy)
            f.loader = std::make_shared<markdown::HttpImageLoader>(
                f.client, std::make_shared<http::PublicAddressPolicy>());
        const QString address = QString::fromLatin1(server.url("/a.png"));
        auto view = f.view(QStringLiteral("![cat](%1)").arg(address));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                          *pointOf(*view, markdown::property::imageAddress, address));
        ASSERT_TRUE(spinUntil([&] {
            return allText(*view).contains(QStringLiteral("i18n.markdown_image_failed"));
        })) << c.name;
        EXPECT_FALSE(showsPicture(*view)) << c.name;
        // The placeholder carries the address again, so there is something to click for another
        // try.
        EXPECT_TRUE(pointOf(*view, markdown::property::imageAddress, address)) << c.name;
        // The product's policy refuses the loopback address before a connection is made, so the
        // server sees no request; in the other cases it sees exactly one.
        EXPECT_EQ(server.requests().size(), c.productPolicy ? 0 : 1) << c.name;
    }
}

TEST(AssistantMarkdownImages, DataImagesShowWithoutAClickAndOtherAddressesNeverLoad) {
    LoopbackServer server;
    Fixture f;
    const QString data =
        QStringLiteral("data:image/png;base64,") + QString::fromLatin1(pngBytes(40, 20).toBase64());
    auto shown = f.view(QStringLiteral("![d](%1)").arg(data));
    ASSERT_TRUE(spinUntil([&] { return showsPicture(*shown); }));
    // A picture narrower than the view keeps its own width and is not stretched to 400.
    EXPECT_EQ(int(firstPicture(*shown).width()), 40);

    // Neither a local file nor a relative name is loaded. The alternative text remains, without
    // the address property, so there is nothing to click either.
    for (const QString& address : {QStringLiteral("file:///x.png"), QStringLiteral("x.png")}) {
        auto view = f.view(QStringLiteral("![x](%1)").arg(address));
        EXPECT_FALSE(showsPicture(*view));
        EXPECT_TRUE(allText(*view).contains(u'x'));
        EXPECT_FALSE(pointOf(*view, markdown::property::imageAddress, address));
    }
}

// A reply of a few hundred KB can hold a picture of hundreds of megabytes: it is decoded away from
// the UI thread, no wider than the view, and kept for the next view of the same reply.
TEST(AssistantMarkdownImages, ALargeDataImageDecodesAtTheViewsWidthAfterItsPlaceholder) {
    // At four bytes a pixel this is 256,000,000 bytes once decoded, while the single colour keeps
    // the PNG small.
    QImage flat(8000, 8000, QImage::Format_RGB32);
    flat.fill(QColor(0x3a, 0x6e, 0xa5));
    const QString text = QStringLiteral("![chart](data:image/png;base64,%1)")
                             .arg(QString::fromLatin1(testimages::encode(flat, "png").toBase64()));
    // Frees those bytes before the view starts its own decoding.
    flat = QImage();
    Fixture f;
    // Fixture's view is not used here because it waits for the window and so runs the event loop,
    // in which the picture could already arrive. This one returns at once, with the placeholder
    // still in place.
    const auto shownAt600 = [&] {
        auto view = std::make_unique<AssistantMarkdown>(
            text, true, [](const QString&) {}, f.loader);
        view->resize(600, 200);
        view->show();
        return view;
    };
    auto view = shownAt600();
    EXPECT_FALSE(showsPicture(*view)) << "decoded before the view could draw";
    EXPECT_TRUE(allText(*view).contains(QStringLiteral("chart")));
    ASSERT_TRUE(spinUntil([&] { return showsPicture(*view); }));
    const QTextImageFormat picture = firstPicture(*view);
    // The picture's format holds only a name; the decoded image is a resource of the document
    // under that name. Its own width is checked as well, since a full-size image merely drawn
    // smaller would pass the check on the format.
    const QImage decoded = view->document()
                               ->resource(QTextDocument::ImageResource, QUrl(picture.name()))
                               .value<QImage>();
    EXPECT_FALSE(decoded.isNull());
    EXPECT_LE(decoded.width(), 600);
    EXPECT_LE(int(picture.width()), 600);

    auto again = shownAt600();
    // There is no spinning here: the second view must have the picture at once from the shared
    // loader.
    EXPECT_TRUE(showsPicture(*again)) << "the same picture decoded again";
}

// Without an alternative text the placeholder names an image, not the picture's whole data.
TEST(AssistantMarkdownImages, ADataImagesPlaceholderNeverShowsItsData) {
    const QString data =
        QStringLiteral("data:image/png;base64,") + QString::fromLatin1(pngBytes(30, 30).toBase64());
    // The checks follow directly, with no event loop in between, so they see the placeholder and
    // not the decoded picture.
    AssistantMarkdown view(QStringLiteral("![](%1)").arg(data), true, [](const QString&) {});
    EXPECT_FALSE(showsPicture(view));
    EXPECT_EQ(allText(view), QStringLiteral("i18n.markdown_image"));
}

// The PNG with another size in its header (and the header's checksum made right again).
QByteArray withHeaderSize(QByteArray png, quint32 width, quint32 height) {
    // From the type field at 12 the width follows at 16, the height at 20 and the checksum at 29,
    // after the 13 bytes of header data.
    constexpr int ihdrType = 12; // signature 8, chunk length 4
    for (int i = 0; i < 4; ++i) {
        // PNG numbers have the highest byte first: 3000 is written as 00 00 0B B8.
        png[ihdrType + 4 + i] = char(width >> (24 - 8 * i));
        png[ihdrType + 8 + i] = char(height >> (24 - 8 * i));
    }
    // The checksum covers the four type bytes and the 13 data bytes, so it must be computed after
    // the new size is in. With a wrong checksum the file would be refused for that and the size
    // would go untested.
    const quint32 crc =
        quint32(crc32(0, reinterpret_cast<const Bytef*>(png.constData() + ihdrType), 4 + 13));
    for (int i = 0; i < 4; ++i)
        png[ihdrType + 17 + i] = char(crc >> (24 - 8 * i));
    return png;
}

TEST(MarkdownDataImages, BrokenLyingAndOversizedContentIsRefused) {
    // The header promises far more pixels than the data holds.
    const QByteArray lying = withHeaderSize(pngBytes(4, 4), 3000, 3000);
    // The header asks for more than the decoder may allocate.
    const QByteArray bomb = withHeaderSize(pngBytes(4, 4), 100000, 100000);
    // The other cases break one part each: the base64 text, the image behind it, the image type,
    // and the missing base64 marker. 100000 by 100000 pixels would need 40 GB at four bytes each.
    const struct {
        const char* name;
        QString address;
    } cases[] = {
        {"notBase64", QStringLiteral("data:image/png;base64,@@@@")},
        {"notAnImage", QStringLiteral("data:image/png;base64,") +
                           QString::fromLatin1(QByteArray("hello world").toBase64())},
        {"lyingHeader",
         QStringLiteral("data:image/png;base64,") + QString::fromLatin1(lying.toBase64())},
        {"bomb", QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bomb.toBase64())},
        {"otherType", QStringLiteral("data:image/svg+xml;base64,") +
                          QString::fromLatin1(QByteArray("<svg/>").toBase64())},
        {"notBase64Encoded", QStringLiteral("data:image/png,rawbytes")},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(markdown::decodeDataImage(c.address)) << c.name;
    // The counterpart to the refusals: a sound picture is decoded, and the case of the scheme, the
    // type and the base64 marker makes no difference.
    EXPECT_TRUE(markdown::decodeDataImage(QStringLiteral("DATA:image/PNG;BASE64,") +
                                          QString::fromLatin1(pngBytes(3, 3).toBase64())));
}

} // namespace
