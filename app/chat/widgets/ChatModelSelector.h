// The model switch page: a service, then a model from the recently used ones, a typed id or the
// service's own list. It closes with a ChatModelSelection, or with nothing on back.
#pragma once

#include "chat/ChatModelSelectorState.h"

#include <QWidget>

class IosPrimaryButton;
class IosRow;
class IosSection;
class ModelCatalog;
class QLineEdit;
class QVBoxLayout;
class WrappedText;

class ChatModelSelector final : public QWidget {
    Q_OBJECT
public:
    ChatModelSelector(ChatModelSelectorOptions options, StorefrontPolicy& policy, Clock& clock,
                      QWidget* parent = nullptr);

    ChatModelSelectorState* state() const { return state_; }
    IosSection* servicesSection() const { return services_; }
    IosSection* recentSection() const { return recent_; }
    QLineEdit* modelField() const { return modelField_; }
    IosPrimaryButton* useButton() const { return useButton_; }
    IosRow* serverRow() const { return serverRow_; }
    WrappedText* errorLine() const { return error_; }
    QLineEdit* searchField() const { return search_; }
    ModelCatalog* catalog() const { return catalog_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void showState();
    void showServices();
    void showRecent();
    void showServerRow();
    void showError();
    // Puts fresh into slot in place of old; answers fresh.
    static IosSection* replaceIn(QWidget* slot, IosSection* old, IosSection* fresh);

    ChatModelSelectorState* state_;
    QVBoxLayout* column_;
    QWidget* servicesSlot_;
    QWidget* recentSlot_;
    QWidget* serverSlot_;
    IosSection* services_ = nullptr;
    IosSection* recent_ = nullptr;
    QLineEdit* modelField_;
    IosPrimaryButton* useButton_;
    IosSection* server_ = nullptr;
    IosRow* serverRow_ = nullptr;
    WrappedText* error_;
    QLineEdit* search_;
    ModelCatalog* catalog_;
    // What the rebuilt parts were last built from.
    QString servicesShown_;
    std::optional<qint64> recentShownFor_;
    QString serverShown_;
    int catalogRevision_ = -1;
};
