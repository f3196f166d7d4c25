// What the chat screen records, plays and speaks with: the recorder and the player it makes with
// the screen, the speech clients it makes per operation, the channel of the system's own voice and
// the base of its temporary folder. A factory left empty gives a screen without that piece: a
// press then fails with its notice and nothing plays.
#pragma once

#include "platform/audio/AudioPlayer.h"
#include "platform/audio/AudioRecorder.h"
#include "voice/VoiceClient.h"

#include <QString>

#include <functional>
#include <memory>

class BinaryMessenger;

struct ChatVoiceParts {
    using RecorderFactory = std::function<std::unique_ptr<AudioRecorder>()>;
    using PlayerFactory = std::function<std::unique_ptr<AudioPlayer>()>;
    using ClientFactory =
        std::function<std::shared_ptr<VoiceClient>(const VoiceProviderConfig&, const QString&)>;

    RecorderFactory recorders;
    PlayerFactory players;
    ClientFactory clients;
    // The system voice's channel; none: the system voice is never reached.
    BinaryMessenger* messenger = nullptr;
    // Where the temporary subfolder lies; empty: the application's temporary folder.
    QString temporaryBase;
};
