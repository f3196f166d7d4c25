// The status line under a reply being obtained: the kit's spinner, then "label · duration" in
// small grey text whose digits each take the same width, so the running time does not jitter.
#pragma once

#include <QWidget>

class IosActivityIndicator;

class ChatLoadingStatus final : public QWidget {
    Q_OBJECT
public:
    // labelKey: a text key or a text already looked up, shown through T.
    ChatLoadingStatus(QString labelKey, qint64 elapsedMs, QWidget* parent = nullptr);

    void setElapsedMs(qint64 elapsedMs);
    void setLabelKey(const QString& labelKey);
    qint64 elapsedMs() const { return elapsedMs_; }
    // The text as shown: the label, " · " and the duration.
    QString text() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QFont textFont() const;
    // The width of one digit cell: the widest digit of the font.
    int digitCell() const;
    int textWidth() const;

    QString labelKey_;
    qint64 elapsedMs_;
    IosActivityIndicator* spinner_;
};
