// A page that shows every block of the UI kit, for widget tests and screenshots.
#pragma once

#include <QWidget>

class QAbstractButton;

class KitGallery final : public QWidget {
public:
    explicit KitGallery(QWidget* parent = nullptr);

    // The app bar's "more" button, the anchor of the gallery's popup menu.
    QAbstractButton* moreButton() const { return more_; }
    void openMenu();
    void openModal();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QAbstractButton* more_ = nullptr;
};
