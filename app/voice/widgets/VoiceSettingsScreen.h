// The speech services page: which service transcribes and which speaks, automatic read-aloud,
// and the list of services with the way to add one. It rebuilds on every change of its
// controller and of the preferences.
#pragma once

#include "ui/AppRoutes.h"
#include "voice/widgets/VoicePageParts.h"

#include <QList>
#include <QWidget>

#include <memory>
#include <variant>

class IosRow;
class IosSection;
class IosSwitch;
class PageHost;
class SettingsPageFrame;
class VoiceSettingsScreenState;

class VoiceSettingsScreen final : public QWidget {
    Q_OBJECT
public:
    explicit VoiceSettingsScreen(VoicePageParts parts, QWidget* parent = nullptr);
    ~VoiceSettingsScreen() override;

    VoiceSettingsScreenState& state() const { return *state_; }
    SettingsPageFrame* frame() const { return frame_; }
    // The parts as last built.
    IosRow* asrRow() const { return shown_.asr; }
    IosRow* ttsRow() const { return shown_.tts; }
    IosSwitch* readAloudSwitch() const { return shown_.readAloud; }
    IosSection* choiceSection() const { return shown_.choices; }
    const QList<IosRow*>& serviceRows() const { return shown_.services; }
    IosRow* addRow() const { return shown_.add; }

protected:
    void changeEvent(QEvent* event) override;

private:
    struct Shown {
        IosSection* choices = nullptr;
        IosRow* asr = nullptr;
        IosRow* tts = nullptr;
        IosSwitch* readAloud = nullptr;
        QList<IosRow*> services;
        IosRow* add = nullptr;
    };

    void rebuild();
    IosSection* buildChoices();
    IosSection* buildServices();

    std::unique_ptr<PageHost> host_;
    std::unique_ptr<VoiceSettingsScreenState> state_;
    SettingsPageFrame* frame_;
    QWidget* content_;
    Shown shown_;
};

AppPageRoute<std::monostate> voiceSettingsRoute(VoicePageParts parts);
