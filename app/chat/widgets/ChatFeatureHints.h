// The small labels under the composer that say which of web search, automatic read-aloud, agent
// mode and memory are on. Without any, the view is hidden and takes no space.
#pragma once

#include <QWidget>

class ChatFeatureHints final : public QWidget {
    Q_OBJECT
public:
    ChatFeatureHints(bool search, bool readAloud, bool agent, bool memory,
                     QWidget* parent = nullptr);

    // The keys of the hints shown, in order.
    const QStringList& shownKeys() const { return keys_; }

private:
    QStringList keys_;
};
