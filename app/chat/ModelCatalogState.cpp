/*
 * Turns a list of model ids into rows for a view. A new list, a changed query or a tap on a group
 * rebuilds the whole row vector inside a model reset, and the view then reads that vector together
 * with the set of open groups. A query wins over the groups, and the groups over the flat list.
 * The lower-cased ids, the groups and the rows all derive from the id list, so they have to be
 * renewed whenever it changes.
 */
#include "chat/ModelCatalogState.h"

#include "core/Text.h"
#include "i18n/I18n.h"

ModelCatalogState::ModelCatalogState(QObject* parent)
    : QAbstractListModel(parent) {
    // Even before a list arrives there are two rows: the header with a count of 0 and the notice
    // that nothing matches.
    rebuild();
}

void ModelCatalogState::setModels(const QStringList& models) {
    models_ = models;
    // The search pairs lowered_[i] with models_[i], so a copy kept from the previous list would
    // pick wrong ids or run past the end.
    lowered_.reset();
    groups_ = groupModelsByPrefix(models_);
    rebuild();
}

const QStringList& ModelCatalogState::lowered() {
    // Once per list, at its first search, so that a keystroke only compares.
    if (!lowered_) {
        QStringList ids;
        ids.reserve(models_.size());
        for (const QString& id : models_) {
            ids.append(id.toLower());
        }
        lowered_ = std::move(ids);
    }
    return *lowered_;
}

void ModelCatalogState::setQuery(const QString& query) {
    const QString normalised = text::trimmed(query).toLower();
    // "GPT " typed after "gpt" normalises to the same query, so the view is spared a reset.
    if (normalised == query_) {
        return;
    }
    query_ = normalised;
    rebuild();
}

void ModelCatalogState::activate(int row) {
    if (row < 0 || row >= int(rows_.size())) {
        return;
    }
    const Row& entry = rows_[std::size_t(row)];
    switch (entry.kind) {
    case RowKind::model:
    case RowKind::groupedModel: {
        // A copy: a receiver may replace the rows.
        const QString id = entry.text;
        emit selected(id);
        break;
    }
    case RowKind::group:
        // remove tells whether the name was in the set: if so the group is now closed, if not it
        // was closed and is opened here.
        if (!expanded_.remove(entry.text)) {
            expanded_.insert(entry.text);
        }
        // rebuild clears rows_, so entry must not be used after this call.
        rebuild();
        break;
    default:
        break;
    }
}

int ModelCatalogState::rowCount(const QModelIndex& parent) const {
    // No row has children, so a valid parent counts 0.
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant ModelCatalogState::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(rows_.size())) {
        return {};
    }
    const Row& row = rows_[std::size_t(index.row())];
    const bool isModel = row.kind == RowKind::model || row.kind == RowKind::groupedModel;
    switch (role) {
    case kindRole:
        return QVariant::fromValue(row.kind);
    case textKeyRole:
        // A model row leaves this role empty and answers under modelIdRole; the other rows do the
        // reverse.
        return isModel ? QVariant() : QVariant(row.text);
    case textArgsRole:
        return row.args;
    case modelIdRole:
        return isModel ? QVariant(row.text) : QVariant();
    case countRole:
        return row.kind == RowKind::group ? QVariant(qlonglong(row.count)) : QVariant();
    case expandedRole:
        return row.kind == RowKind::group ? QVariant(expanded_.contains(row.text)) : QVariant();
    case Qt::DisplayRole:
        return row.text;
    case Qt::AccessibleTextRole:
        return spokenText(row);
    default:
        return {};
    }
}

QString ModelCatalogState::spokenText(const Row& row) {
    switch (row.kind) {
    case RowKind::model:
    case RowKind::groupedModel:
        return row.text;
    case RowKind::header:
        return F(row.text, row.args);
    case RowKind::group:
        // The name is a key only for the group of other ids; the other names are prefixes cut from
        // the ids.
        return T(row.text) + QStringLiteral(", ") +
               F(QStringLiteral("i18n.model_group_count"), {QString::number(row.count)});
    case RowKind::groupNote:
    case RowKind::footer:
    case RowKind::empty:
        break;
    }
    return T(row.text);
}

void ModelCatalogState::rebuild() {
    // The rows may change only between the begin and end calls, since views drop their indexes on
    // the reset.
    beginResetModel();
    rows_.clear();
    if (!query_.isEmpty()) {
        addSearch();
    } else if (groups_) {
        addGrouped();
    } else {
        addFlat();
    }
    endResetModel();
}

void ModelCatalogState::addFlat() {
    rows_.push_back({RowKind::header,
                     QStringLiteral("i18n.model_picker_title"),
                     {QString::number(models_.size())}});
    if (models_.isEmpty()) {
        rows_.push_back({RowKind::empty, QStringLiteral("i18n.no_matching_models")});
        return;
    }
    // The header counts the whole list: 250 ids give a header of 250, 100 rows and the footer,
    // while exactly 100 ids give no footer.
    for (qsizetype i = 0; i < models_.size() && i < maxRows; ++i) {
        rows_.push_back({RowKind::model, models_[i]});
    }
    if (models_.size() > maxRows) {
        rows_.push_back({RowKind::footer, QStringLiteral("i18n.showing_the_first_100_results")});
    }
}

void ModelCatalogState::addSearch() {
    rows_.push_back({RowKind::header, QStringLiteral("i18n.model_picker_title")});
    const QStringList& lowered = this->lowered();
    qsizetype matches = 0;
    for (qsizetype i = 0; i < lowered.size(); ++i) {
        if (!lowered[i].contains(query_)) {
            continue;
        }
        // Counting goes on past the cap so that the header can tell the total: 130 matches give
        // 100 rows but a count of 130.
        if (++matches <= maxRows) {
            rows_.push_back({RowKind::model, models_[i]});
        }
    }
    // The header is still the first row, as the scan only appends; its count is known only now.
    rows_.front().args = {QString::number(matches)};
    if (matches == 0) {
        rows_.push_back({RowKind::empty, QStringLiteral("i18n.no_matching_models")});
    } else if (matches > maxRows) {
        rows_.push_back({RowKind::footer, QStringLiteral("i18n.showing_the_first_100_results")});
    }
}

void ModelCatalogState::addGrouped() {
    rows_.push_back({RowKind::header,
                     QStringLiteral("i18n.model_picker_title"),
                     {QString::number(models_.size())}});
    for (const ModelGroup& group : *groups_) {
        rows_.push_back({RowKind::group, group.name, {}, group.models.size()});
        // Names are compared exactly, so a group stays open over a new list only if its label
        // comes back in the same spelling.
        if (!expanded_.contains(group.name)) {
            continue;
        }
        for (qsizetype i = 0; i < group.models.size() && i < maxRows; ++i) {
            rows_.push_back({RowKind::groupedModel, group.models[i]});
        }
        if (group.models.size() > maxRows) {
            rows_.push_back({RowKind::groupNote, QStringLiteral("i18n.group_showing_first_100")});
        }
    }
    rows_.push_back({RowKind::footer, QStringLiteral("i18n.grouped_by_service_or_model")});
}
