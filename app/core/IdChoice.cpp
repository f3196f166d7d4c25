/*
 * Shows the names as a list and maps the chosen row back to its id by position.
 */
#include "core/IdChoice.h"

QCoro::Task<std::optional<QString>> chooseIdOrNone(PageHost& host, QString titleKey,
                                                   QList<NamedId> choices) {
    HostActionList list{
        HostText::key(std::move(titleKey)), {}, HostText::key(QStringLiteral("i18n.cancel"))};
    for (const NamedId& choice : choices) {
        list.entries.push_back({HostText::plain(choice.name)});
    }
    list.entries.push_back({HostText::key(QStringLiteral("i18n.none"))});
    // Matches the None row, keeping rows and ids aligned: with two choices, row 2 yields this
    // empty id.
    choices.append(NamedId{});
    auto asking = host.showActionList(std::move(list));
    const std::optional<int> chosen = co_await std::move(asking);
    if (!chosen || *chosen < 0 || *chosen >= choices.size()) {
        co_return std::nullopt;
    }
    co_return choices[*chosen].id;
}
