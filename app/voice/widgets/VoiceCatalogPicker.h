// The page on which a transcription model, a speech model or a voice id is picked for a speech
// service: the service's own ids (when it can list them), the examples, a search over both and
// the entry of any id by hand. It closes with the chosen id, or with none on back.
#pragma once

#include "core/PageRequests.h"
#include "settings/widgets/StandInPage.h"
#include "ui/AppRoutes.h"

#include <QWidget>

#include <memory>

class IosActivityIndicator;
class IosNavButton;
class PageHost;
class QLineEdit;
class QListView;
class VoiceCatalogPickerState;
class WrappedText;

class VoiceCatalogPicker final : public QWidget {
    Q_OBJECT
public:
    VoiceCatalogPicker(VoiceCatalogPickerRequest request, const PageHostFactory& host,
                       QWidget* parent = nullptr);
    ~VoiceCatalogPicker() override;

    VoiceCatalogPickerState& state() const { return *state_; }
    IosNavButton* backButton() const { return back_; }
    IosNavButton* refreshButton() const { return refreshButton_; }
    IosActivityIndicator* refreshSpinner() const { return refreshSpinner_; }
    QLineEdit* searchField() const { return search_; }
    WrappedText* errorLine() const { return error_; }
    QListView* list() const { return list_; }

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QCoro::Task<std::optional<QString>> askManualId(QString initialId);
    void showState();

    std::unique_ptr<PageHost> host_;
    std::unique_ptr<VoiceCatalogPickerState> state_;
    IosNavButton* back_ = nullptr;
    IosNavButton* refreshButton_ = nullptr;
    IosActivityIndicator* refreshSpinner_ = nullptr;
    QLineEdit* search_ = nullptr;
    WrappedText* error_ = nullptr;
    QListView* list_ = nullptr;
    bool shownOnce_ = false;
};

AppPageRoute<QString> voiceCatalogPickerRoute(VoiceCatalogPickerRequest request,
                                              PageHostFactory host);
