// The alert in which any model or voice id is typed by hand: the focused id field (160 units)
// and the actions Cancel and Use this ID. It closes with the trimmed id, or with none on Cancel;
// a blank id keeps it open.
#pragma once

#include "ui/IosPromptDialog.h"

class ManualVoiceIdDialog final : public IosPromptDialog {
    Q_OBJECT
public:
    static constexpr qsizetype maxUnits = 160;

    explicit ManualVoiceIdDialog(const QString& initialId, QWidget* parent = nullptr);

    IosActionButton* useButton() const { return confirmButton(); }
};
