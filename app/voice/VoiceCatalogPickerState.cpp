/*
 * Merges a loaded id list with fixed examples, filters both by a search text and lays them out as
 * one flat row list that a view paints. A load or a new query changes the state first, then
 * rebuild() derives the rows from it, and changed() goes out last. Rows hold indexes into the
 * option lists rather than copies, so a list must not be replaced without a rebuild before the
 * next read. Both coroutines can outlast the page, so they test a guard after waiting, before they
 * touch a member.
 */
#include "voice/VoiceCatalogPickerState.h"

#include "core/Errors.h"
#include "core/FailureLog.h"
#include "core/Generation.h"
#include "core/Launch.h"
#include "core/Logging.h"
#include "core/PageHost.h"
#include "core/Text.h"
#include "i18n/I18n.h"

#include <QSet>

namespace voiceCatalogPickerFile {

// Used for every failure other than a FormatException, whose own message is shown instead; the
// exception itself goes to the log.
const QString unavailableKey = QStringLiteral("i18n.model_list_unavailable_manual");

} // namespace voiceCatalogPickerFile

VoiceCatalogPickerState::VoiceCatalogPickerState(VoiceCatalogPickerRequest request, PageHost& host,
                                                 ManualVoiceIdAsk askId, QObject* parent)
    : QAbstractListModel(parent)
    , request_(std::move(request))
    , host_(host)
    , askId_(std::move(askId)) {
    // Runs parallel to request_.examples, so one index serves both. A missing label becomes an
    // empty string, which no non-empty query matches.
    searchableExamples_.reserve(std::size_t(request_.examples.size()));
    for (const VoiceCatalogOption& option : request_.examples) {
        searchableExamples_.push_back(
            {option.id.toLower(), option.label.value_or(QString()).toLower()});
    }
    // Must have its full size before rebuild(), which reads one flag per example. All flags are
    // false until a load succeeds, so at first no example is held back.
    exampleReported_.assign(searchableExamples_.size(), false);
    rebuild();
}

// Reads the finished rows instead of filtering again, so the result has the filter and order of
// the last rebuild().
QList<VoiceCatalogOption> VoiceCatalogPickerState::shownServerOptions() const {
    QList<VoiceCatalogOption> shown;
    for (const Row& row : rows_) {
        if (row.kind == RowKind::option && row.fromServer) {
            shown.append(optionOf(row));
        }
    }
    return shown;
}

QList<VoiceCatalogOption> VoiceCatalogPickerState::shownExamples() const {
    QList<VoiceCatalogOption> shown;
    for (const Row& row : rows_) {
        if (row.kind == RowKind::option && !row.fromServer) {
            shown.append(optionOf(row));
        }
    }
    return shown;
}

void VoiceCatalogPickerState::refresh() {
    if (loading_ || !request_.loadOptions) {
        return;
    }
    // Set before the launch, so a second call during the load returns at once. The previous server
    // list stays in place meanwhile.
    loading_ = true;
    error_.reset();
    emit changed();
    launch(logVoice, "speech model list", [this] { return runRefresh(); });
}

QCoro::Task<> VoiceCatalogPickerState::runRefresh() {
    const Guard guard(this);
    // The frame keeps its own copy: the loader may hold what its call uses, and the page may go.
    const auto loader = request_.loadOptions;
    std::optional<QList<VoiceCatalogOption>> fresh;
    std::optional<QString> failure;
    try {
        // The loader is called inside the try block, so a throw from the call itself is handled
        // like a failure of its task.
        auto loading = loader();
        fresh = co_await std::move(loading);
    } catch (const FormatException& error) {
        failure = error.message();
    } catch (...) {
        logSwallowed(logVoice(), "speech model list", std::current_exception());
        failure = voiceCatalogPickerFile::unavailableKey;
    }
    if (!guard) {
        co_return;
    }
    // A failed load leaves the server list and the example flags of an earlier success untouched;
    // only the error text changes.
    if (failure) {
        error_ = std::move(failure);
    } else {
        setServerOptions(std::move(*fresh));
    }
    loading_ = false;
    rebuild();
    emit changed();
}

void VoiceCatalogPickerState::firstFrameShown() {
    if (firstLoadDone_) {
        return;
    }
    // Stays set even if the load fails, so a repeated first frame never retries; later loads come
    // through refresh().
    firstLoadDone_ = true;
    refresh();
}

void VoiceCatalogPickerState::setQuery(const QString& text) {
    QString trimmed = text::trimmed(text);
    // Compares after trimming: going from "tts" to "tts " resets no rows and emits nothing.
    if (trimmed == query_) {
        return;
    }
    query_ = std::move(trimmed);
    loweredQuery_ = query_.toLower();
    rebuild();
    emit changed();
}

void VoiceCatalogPickerState::activate(int row) {
    if (row < 0 || row >= int(rows_.size())) {
        return;
    }
    const Row& chosen = rows_[std::size_t(row)];
    if (chosen.kind == RowKind::option) {
        // The result is a QString inside the std::any, so the receiver has to cast to exactly that
        // type. Header, note and empty rows fall through without effect.
        host_.closePage(std::any(optionOf(chosen).id));
    } else if (chosen.kind == RowKind::manual) {
        enterManually();
    }
}

void VoiceCatalogPickerState::enterManually() {
    launch(logVoice, "manual speech id", [this] { return runEnterManually(); });
}

QCoro::Task<> VoiceCatalogPickerState::runEnterManually() {
    const Guard guard(this);
    // Copied into the frame because a coroutine lambda reads its captures from the function
    // object, which has to live until the dialog ends, even if the page goes first.
    const auto ask = askId_;
    auto asking = ask(request_.initialId);
    const std::optional<QString> id = co_await std::move(asking);
    // A cancelled dialog gives no id and leaves the page open.
    if (!guard || !id) {
        co_return;
    }
    host_.closePage(std::any(*id));
}

void VoiceCatalogPickerState::back() {
    host_.closePage(std::any());
}

// The caller must run rebuild() afterwards: if the list shrinks from ten ids to three, an old row
// with index 9 would point past its end.
void VoiceCatalogPickerState::setServerOptions(QList<VoiceCatalogOption> options) {
    searchableServer_.clear();
    searchableServer_.reserve(std::size_t(options.size()));
    QSet<QString> reported;
    reported.reserve(options.size());
    for (const VoiceCatalogOption& option : options) {
        searchableServer_.push_back(
            {option.id.toLower(), option.label.value_or(QString()).toLower()});
        reported.insert(option.id);
    }
    for (qsizetype i = 0; i < request_.examples.size(); ++i) {
        // Ids are compared exactly, with case, although the search ignores case. A reported
        // example is hidden by its id alone, even if its label differs.
        exampleReported_[std::size_t(i)] = reported.contains(request_.examples[i].id);
    }
    serverOptions_ = std::move(options);
}

bool VoiceCatalogPickerState::matches(const Searchable& option) const {
    // Labels match as stored (the key, not its text), so a search finds the same in any language.
    return loweredQuery_.isEmpty() || option.id.contains(loweredQuery_) ||
           option.label.contains(loweredQuery_);
}

// Valid for option rows only. Server rows exist only once serverOptions_ is set, because
// searchableServer_ is empty until then, so the dereference holds.
const VoiceCatalogOption& VoiceCatalogPickerState::optionOf(const Row& row) const {
    return row.fromServer ? (*serverOptions_)[row.index] : request_.examples[row.index];
}

// With the query "tts", server ids whisper-1 and tts-1, and examples tts-1 and tts-hd, the rows
// are header, tts-1, note, header, tts-hd, note, manual. The example tts-1 is left out because the
// server reported it.
void VoiceCatalogPickerState::rebuild() {
    beginResetModel();
    rows_.clear();
    const auto addSection = [this](bool fromServer, const std::vector<Searchable>& options,
                                   const QString& header, const QString& note) {
        const std::size_t before = rows_.size();
        for (std::size_t i = 0; i < options.size(); ++i) {
            if ((fromServer || !exampleReported_[i]) && matches(options[i])) {
                // The header is added with the first match, so a section without matches leaves
                // neither header nor note.
                if (rows_.size() == before) {
                    rows_.push_back({RowKind::header, fromServer, 0, header});
                }
                rows_.push_back({RowKind::option, fromServer, qsizetype(i)});
            }
        }
        if (rows_.size() != before) {
            rows_.push_back({RowKind::note, fromServer, 0, note});
        }
    };
    addSection(true, searchableServer_, QStringLiteral("i18n.returned_by_server"),
               QStringLiteral("i18n.the_server_returned_these_ids"));
    addSection(false, searchableExamples_, QStringLiteral("i18n.official_examples"),
               canRefresh() ? QStringLiteral("i18n.examples_come_from_official_docs")
                            : QStringLiteral("i18n.no_api_key_catalog"));
    // Tested before the manual row is added, since that row is present in every state and would
    // hide the empty case.
    if (rows_.empty()) {
        rows_.push_back({RowKind::empty, false, 0, QStringLiteral("i18n.no_matching_models")});
    }
    rows_.push_back({RowKind::manual, false, 0, QStringLiteral("i18n.enter_an_id_manually")});
    endResetModel();
}

int VoiceCatalogPickerState::rowCount(const QModelIndex& parent) const {
    // The list is flat, and Qt expects zero children below a valid index.
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant VoiceCatalogPickerState::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(rows_.size())) {
        return {};
    }
    const Row& row = rows_[std::size_t(index.row())];
    switch (role) {
    case kindRole:
        return QVariant::fromValue(row.kind);
    case textKeyRole:
        return row.key;
    case optionIdRole:
        return row.kind == RowKind::option ? optionOf(row).id : QString();
    case labelRole: {
        if (row.kind != RowKind::option || !optionOf(row).label) {
            return {};
        }
        return *optionOf(row).label;
    }
    case firstInBoxRole:
        // For header, option, option, note, manual this gives true, true, false, false, true. An
        // option after another option continues the box.
        return index.row() == 0 || rows_[std::size_t(index.row() - 1)].kind != RowKind::option;
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: {
        if (row.kind != RowKind::option) {
            return T(row.key);
        }
        const VoiceCatalogOption& option = optionOf(row);
        // Keys are translated at each read, not when the rows are built; an option reads as its
        // id, a comma and the translated label.
        return option.label ? option.id + QStringLiteral(", ") + T(*option.label) : option.id;
    }
    default:
        return {};
    }
}
