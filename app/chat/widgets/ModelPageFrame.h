// The frame both model pages share: an app bar with a back button and a scrolling column on the
// page background.
#pragma once

#include <QList>
#include <QString>
#include <QWidget>

class QLineEdit;
class QVBoxLayout;

class ModelPageFrame final : public QWidget {
    Q_OBJECT
public:
    // Back closes the page around this frame without a result.
    ModelPageFrame(const QString& titleKey, const QList<QWidget*>& actions, QWidget* parent);

    QVBoxLayout* column() const { return column_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* column_;
};

// The search field of the model lists; its placeholder (a key) follows the language.
QLineEdit* modelSearchField(QWidget* parent,
                            const QString& placeholderKey = QStringLiteral("i18n.search_model_id"));
