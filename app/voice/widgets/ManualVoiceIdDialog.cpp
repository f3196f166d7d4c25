/*
 * Sets up the shared prompt dialog for typing an id by hand, starting from the given one; the base
 * class runs the field and its buttons.
 */
#include "voice/widgets/ManualVoiceIdDialog.h"

ManualVoiceIdDialog::ManualVoiceIdDialog(const QString& initialId, QWidget* parent)
    : IosPromptDialog(
          {.heading = QStringLiteral("i18n.enter_an_id_manually"),
           .placeholder = QStringLiteral("i18n.enter_a_model_or_voice"),
           .confirm = QStringLiteral("i18n.use_this_id"),
           .text = initialId,
           .maxUnits = maxUnits,
           // Ids are typed exactly: no capitals or corrections from an on-screen keyboard.
           .inputHints = Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText | Qt::ImhPreferLatin,
           .blankCloses = false},
          parent) {
    // A fixed name by which Qt lookups and style sheets can find it.
    setObjectName(QStringLiteral("manual-voice-id"));
}
