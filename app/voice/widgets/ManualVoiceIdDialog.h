// The alert in which any model or voice id is typed by hand: the focused id field (160 units)
// and the actions Cancel and Use this ID. It closes with the trimmed id, or with none on Cancel;
// a blank id keeps it open.
#pragma once

#include <QWidget>

class IosActionButton;
class IosTextField;

class ManualVoiceIdDialog final : public QWidget {
    Q_OBJECT
public:
    static constexpr qsizetype maxUnits = 160;

    explicit ManualVoiceIdDialog(const QString& initialId, QWidget* parent = nullptr);

    IosTextField* field() const { return field_; }
    IosActionButton* useButton() const { return use_; }
    IosActionButton* cancelButton() const { return cancel_; }

    // Closes with the trimmed text; a blank one does nothing.
    void useId();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    IosTextField* field_;
    IosActionButton* cancel_;
    IosActionButton* use_;
};
