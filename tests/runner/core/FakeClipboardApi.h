// The clipboard calls over memory of its own: a clipboard that keeps what it held, a failure
// at one chosen step, and the fate of every block handed out.
#pragma once

#include "ClipboardWrite.h"

#include <QStringDecoder>

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

// A test sets failing before the write and reads the public members after it. Blocks are numbered
// from 1 in the order they are allocated, and the fake takes block 1 for the text and later ones
// for the HTML, so the code under test has to allocate in that order.
class FakeClipboardApi final : public runner::ClipboardApi {
public:
    enum class Step {
        none,
        registerFormat,
        allocateText,
        lockText,
        allocateHtml,
        lockHtml,
        open,
        setText,
        setHtml
    };
    static constexpr unsigned htmlFormat = 0xC1F0;

    using Contents = std::map<unsigned, std::vector<std::uint8_t>>;

    Step failing = Step::none;
    // Starts as "old" in UTF-16 with its NUL, so an untouched clipboard can be told from an
    // emptied one.
    Contents clipboard{{runner::ClipboardApi::unicodeTextFormat, {'o', 0, 'l', 0, 'd', 0, 0, 0}}};
    bool opened = false;
    bool everOpened = false;
    std::set<int> released;
    std::set<int> accepted;
    int allocations = 0;

    unsigned registerHtmlFormat() override {
        return failing == Step::registerFormat ? 0 : htmlFormat;
    }

    Memory allocate(std::size_t bytes) override {
        const Step step = allocations == 0 ? Step::allocateText : Step::allocateHtml;
        // A refused allocation returns before the count rises, so it leaves no block to account
        // for.
        if (failing == step) {
            return nullptr;
        }
        ++allocations;
        blocks_[allocations].resize(bytes);
        return handle(allocations);
    }

    void* lock(Memory memory) override {
        const Step step = id(memory) == 1 ? Step::lockText : Step::lockHtml;
        // The pointer stays good while further blocks are added, because a std::map does not move
        // its entries.
        return failing == step ? nullptr : blocks_.at(id(memory)).data();
    }

    void unlock(Memory) override {}

    void release(Memory memory) override { released.insert(id(memory)); }

    bool open() override {
        if (failing == Step::open) {
            return false;
        }
        opened = everOpened = true;
        return true;
    }

    void empty() override { clipboard.clear(); }

    bool setData(unsigned format, Memory memory) override {
        const Step step = format == unicodeTextFormat ? Step::setText : Step::setHtml;
        if (!opened || failing == step) {
            return false;
        }
        accepted.insert(id(memory));
        // Copies the bytes as they are at this moment, so the block must be filled before it is
        // handed over.
        clipboard[format] = blocks_.at(id(memory));
        return true;
    }

    void close() override { opened = false; }

    int measureUtf16(std::string_view utf8) override {
        QStringDecoder decoder(QStringDecoder::Utf8);
        // The decoding happens when the result is turned into a QString, so hasError has to be
        // asked afterwards.
        const QString text = decoder(QByteArrayView(utf8.data(), qsizetype(utf8.size())));
        return decoder.hasError() ? 0 : static_cast<int>(text.size());
    }

    // Copies exactly the given number of units and adds no NUL of its own; the count has to fit
    // what measureUtf16 gave for the same text.
    void convertToUtf16(std::string_view utf8, char16_t* into, int units) override {
        const QString text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
        std::memcpy(into, text.utf16(), sizeof(char16_t) * std::size_t(units));
    }

    // Every block handed out went either to the clipboard or back, never both.
    bool everyBlockAccountedFor() const {
        for (int block = 1; block <= allocations; ++block) {
            // A sum of 0 is a block that was lost, and 2 is a block with two owners.
            if (released.count(block) + accepted.count(block) != 1) {
                return false;
            }
        }
        return true;
    }

private:
    // Ids start at 1, so a handle is never the null that stands for a failed allocation.
    static Memory handle(int id) {
        return reinterpret_cast<Memory>(static_cast<std::intptr_t>(id));
    }
    static int id(Memory memory) {
        return static_cast<int>(reinterpret_cast<std::intptr_t>(memory));
    }

    std::map<int, std::vector<std::uint8_t>> blocks_;
};
