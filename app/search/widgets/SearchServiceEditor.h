// The search service editor page: the kind, name, endpoint and key (or, for a linked service,
// the model service it borrows from), the key and pricing links, the search options, the test
// and the delete. It is built once and brought up to date from its controller.
#pragma once

#include "search/widgets/SearchPageKit.h"
#include "ui/AppRoutes.h"

#include <QWidget>

#include <memory>
#include <optional>
#include <variant>

class ElidedText;
class IosActivityIndicator;
class IosNavButton;
class IosRow;
class IosSection;
class IosSwitch;
class IosTextField;
class KitGlyph;
class PageHost;
class QVBoxLayout;

class SearchServiceEditor final : public QWidget {
    Q_OBJECT
public:
    SearchServiceEditor(SearchPageParts parts, std::optional<SearchProviderConfig> config,
                        QWidget* parent = nullptr);
    ~SearchServiceEditor() override;

    SearchServiceEditorState& state() const { return *state_; }
    IosNavButton* saveButton() const { return saveButton_; }
    IosTextField* nameField() const { return nameField_; }
    IosTextField* endpointField() const { return endpointField_; }
    // None for a linked service.
    IosTextField* keyField() const { return keyField_; }
    IosRow* kindRow() const { return kindRow_; }
    IosRow* testRow() const { return testRow_; }
    // None while adding and for a linked service.
    IosRow* deleteRow() const { return deleteRow_; }
    IosRow* detailedRow() const { return detailedRow_; }
    IosSwitch* detailedSwitch() const { return detailedSwitch_; }
    IosSection* pricingSection() const { return pricingSection_; }
    IosSection* optionsSection() const { return optionsSection_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QWidget* appBar();
    IosTextField* field(const QString& label, const QString& text, bool readOnly, bool secret);
    void addServiceSection(QVBoxLayout* column);
    void addPricingSection(QVBoxLayout* column, const SearchPageParts& parts);
    void addOptionsSection(QVBoxLayout* column);
    void addTestSection(QVBoxLayout* column);
    // Runs a command of the controller as detached work.
    std::function<void()> command(const char* operation,
                                  std::function<QCoro::Task<>(SearchServiceEditorState&)> action);
    void refresh();

    std::unique_ptr<PageHost> host_;
    std::unique_ptr<SearchServiceEditorState> state_;
    IosNavButton* saveButton_ = nullptr;
    IosActivityIndicator* saveSpinner_ = nullptr;
    IosRow* kindRow_ = nullptr;
    ElidedText* kindValue_ = nullptr;
    IosTextField* nameField_ = nullptr;
    IosTextField* endpointField_ = nullptr;
    IosTextField* keyField_ = nullptr;
    ElidedText* linkedValue_ = nullptr;
    IosSection* pricingSection_ = nullptr;
    IosRow* consoleRow_ = nullptr;
    ElidedText* consoleValue_ = nullptr;
    IosRow* pricingRow_ = nullptr;
    ElidedText* pricingValue_ = nullptr;
    IosRow* helpRow_ = nullptr;
    IosSection* optionsSection_ = nullptr;
    IosRow* countRow_ = nullptr;
    ElidedText* countValue_ = nullptr;
    IosRow* rangeRow_ = nullptr;
    ElidedText* rangeValue_ = nullptr;
    IosRow* detailedRow_ = nullptr;
    IosSwitch* detailedSwitch_ = nullptr;
    IosRow* testRow_ = nullptr;
    KitGlyph* testIcon_ = nullptr;
    IosActivityIndicator* testSpinner_ = nullptr;
    IosRow* deleteRow_ = nullptr;
};

AppPageRoute<std::monostate> searchServiceEditorRoute(SearchPageParts parts,
                                                      std::optional<SearchProviderConfig> config);
