// A full page that picks one model id out of a service's list; it closes with the id, or with
// nothing when the user goes back.
#pragma once

#include "chat/ModelPickerState.h"

#include <QWidget>

class Clock;
class IosActivityIndicator;
class IosNavButton;
class ModelCatalog;
class QLineEdit;
class WrappedText;

class ModelPicker final : public QWidget {
    Q_OBJECT
public:
    // Without refresh there is no refresh button.
    ModelPicker(QStringList models, ModelListRefresh refresh, std::optional<QDateTime> fetchedAt,
                Clock& clock, QWidget* parent = nullptr);

    ModelPickerState* state() const { return state_; }
    QLineEdit* searchField() const { return search_; }
    IosNavButton* refreshButton() const { return refreshButton_; }
    IosActivityIndicator* refreshSpinner() const { return refreshSpinner_; }
    WrappedText* timeLine() const { return time_; }
    WrappedText* errorLine() const { return error_; }
    ModelCatalog* catalog() const { return catalog_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void showState();

    ModelPickerState* state_;
    IosNavButton* refreshButton_ = nullptr;
    IosActivityIndicator* refreshSpinner_ = nullptr;
    QLineEdit* search_;
    WrappedText* time_;
    WrappedText* error_;
    ModelCatalog* catalog_;
    QStringList shown_; // the list the catalog holds
};
