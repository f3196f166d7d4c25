// The model's Markdown becomes the tree the document writers read: any text must build a tree,
// and every node of it must give its plain text and its table rows, without a crash or a hang.
// The Word writer must then give a package of its five parts or refuse a table's size.
#include "agent/ArtifactText.h"
#include "agent/DocxWriter.h"
#include "core/Errors.h"
#include "support/FuzzCheck.h"
#include "support/ZipEntries.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Read as UTF-16, so lone surrogates and NUL reach the parser too.
    const QString text(reinterpret_cast<const QChar*>(data), qsizetype(size / 2));
    const std::vector<artifactText::Node> nodes = artifactText::markdown(text);
    std::vector<const artifactText::Node*> pending;
    for (const artifactText::Node& node : nodes)
        pending.push_back(&node);
    while (!pending.empty()) {
        const artifactText::Node* node = pending.back();
        pending.pop_back();
        (void)artifactText::plain(*node);
        for (const double width : artifactText::widths(artifactText::table(*node)))
            check(width >= 8 && width <= 40);
        check(!node->isText() || node->children.empty());
        for (const artifactText::Node& child : node->children)
            pending.push_back(&child);
    }
    try {
        const auto parts = testsupport::zipEntries(artifactWriters::docx(text));
        check(parts.has_value() && parts->size() == 5);
    } catch (const FormatException& error) {
        check(error.message() == QLatin1String("Document table size"));
    }
    return 0;
}
