// The tool-calling check's row: the service and model it probes, a spinner while it runs, and
// its outcome under them. Its controller lives as long as the row, so leaving the page ends a
// check in progress.
#pragma once

#include "agent/AgentCapabilityRowState.h"

#include <QWidget>

#include <memory>

class IosRow;

class AgentCapabilityRow final : public QWidget {
    Q_OBJECT
public:
    explicit AgentCapabilityRow(AgentCapabilityParts parts, QWidget* parent = nullptr);
    ~AgentCapabilityRow() override;

    AgentCapabilityRowState& state() const { return *state_; }
    IosRow* row() const { return row_; }
    // The outcome's lines while there is one, else null.
    QWidget* resultText() const { return result_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void showState();

    std::unique_ptr<AgentCapabilityRowState> state_;
    QWidget* slot_;
    IosRow* row_ = nullptr;
    QWidget* result_ = nullptr;
};
