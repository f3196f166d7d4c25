// The chat list as a drawer over the chat page: a scrim over the page and the panel at its left
// edge, 0.86 of the page's width taken at most 420. A press on the scrim or Escape closes it.
#pragma once

#include <QPointer>
#include <QWidget>

class ChatDrawer final : public QWidget {
    Q_OBJECT
public:
    static constexpr double widthShare = 0.86;
    static constexpr int widthBase = 420;

    // Covers page, hidden until opened.
    explicit ChatDrawer(QWidget* page);

    // The panel shown in the drawer; the drawer owns it.
    void setPanel(QWidget* panel);
    QWidget* panel() const { return panel_; }
    // Closes the drawer and hands its panel over, still alive, for the caller to place.
    QWidget* takePanel();
    void open();
    void close();
    bool isOpen() const { return isVisible(); }
    static int panelWidth(int pageWidth);

signals:
    void closed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void place();

    QPointer<QWidget> panel_;
};
