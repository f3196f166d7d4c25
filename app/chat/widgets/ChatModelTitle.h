// The chat's title in the top bar: the service and model, with the service's badge and a chevron
// that invites a tap to switch the model. Without a tap action it is plain text.
#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class ElidedText;
class KitGlyph;
class ProviderBadge;

class ChatModelTitle final : public QWidget {
    Q_OBJECT
public:
    // Without providerName there is no badge; presetId chooses the badge's icon.
    ChatModelTitle(const QString& title, std::function<void()> onTap,
                   const std::optional<QString>& providerName,
                   const std::optional<QString>& presetId, QWidget* parent = nullptr);

    // Keeps the button at most 62 % of page's width as page resizes.
    void followWidthOf(QWidget* page);

    ElidedText* titleText() const { return title_; }
    // None of these without a tap action; no badge without a service name.
    QAbstractButton* button() const { return button_; }
    ProviderBadge* badge() const { return badge_; }
    KitGlyph* chevron() const { return chevron_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void capTo(int pageWidth);

    ElidedText* title_;
    QAbstractButton* button_ = nullptr;
    ProviderBadge* badge_ = nullptr;
    KitGlyph* chevron_ = nullptr;
    QPointer<QWidget> page_;
};
