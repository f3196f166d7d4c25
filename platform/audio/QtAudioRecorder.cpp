#include "platform/audio/QtAudioRecorder.h"

#include "core/Errors.h"
#include "core/Logging.h"

#include <QAudioSource>
#include <QCoreApplication>
#include <QIODevice>

namespace qtAudioRecorder {

// How soon an unplugged microphone is noticed; the few chunks recorded meanwhile fail with the
// rest of the recording.
constexpr int presenceCheckMs = 200;

} // namespace qtAudioRecorder

// What Qt writes the recording into. It belongs to the source, so it lives as long as the source
// may write, and hands every write to the recorder while that is there.
class QtAudioRecorder::Sink final : public QIODevice {
public:
    Sink(QtAudioRecorder* recorder, QAudioSource* source)
        : QIODevice(source)
        , recorder_(recorder) {}

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 length) override {
        if (recorder_) {
            recorder_->deliver(QByteArrayView(data, length));
        }
        return length;
    }

private:
    QPointer<QtAudioRecorder> recorder_;
};

QtAudioRecorder::QtAudioRecorder(QObject* parent)
    : AudioRecorder(parent) {
    connect(&devices_, &QMediaDevices::audioInputsChanged, this, &QtAudioRecorder::checkDevice);
    presence_.setInterval(qtAudioRecorder::presenceCheckMs);
    connect(&presence_, &QTimer::timeout, this, &QtAudioRecorder::checkDevice);
}

QtAudioRecorder::~QtAudioRecorder() {
    teardown();
    // A source torn down earlier may still wait for its deferred delete. It goes now, without that
    // event: Qt's PulseAudio source runs the event loop in its destructor, which would deliver the
    // event to the source being destroyed and delete it a second time.
    for (QAudioSource* source : findChildren<QAudioSource*>(Qt::FindDirectChildrenOnly)) {
        QCoreApplication::removePostedEvents(source, QEvent::DeferredDelete);
        delete source;
    }
}

QCoro::Task<bool> QtAudioRecorder::hasPermission() {
    co_return true;
}

QCoro::Task<std::shared_ptr<PcmStream>> QtAudioRecorder::start(AudioRecorderSettings settings) {
    teardown();
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull()) {
        throw StateError(QStringLiteral("no audio input device"));
    }
    QAudioFormat wanted;
    wanted.setSampleRate(settings.sampleRate);
    wanted.setChannelCount(settings.channels);
    wanted.setSampleFormat(QAudioFormat::Int16);
    const QAudioFormat format =
        device.isFormatSupported(wanted) ? wanted : device.preferredFormat();
    if (!format.isValid()) {
        throw StateError(QStringLiteral("the audio input device has no usable format"));
    }
    device_ = device;
    converter_.emplace(format);
    meter_ = AmplitudeMeter();
    auto* source = new QAudioSource(device, format, this);
    source->setBufferSize(format.bytesForDuration(100'000));
    source_ = source;
    const QPointer<QtAudioRecorder> self(this);
    auto canceller = [self]() -> QCoro::Task<> {
        if (self) {
            self->teardown();
        }
        co_return;
    };
    stream_ = std::make_shared<PcmStream>(canceller);
    const std::shared_ptr<PcmStream> stream = stream_;
    connect(source, &QAudioSource::stateChanged, this, &QtAudioRecorder::onStateChanged);
    auto* sink = new Sink(this, source);
    sink->open(QIODevice::WriteOnly);
    source->start(sink);
    if (source->error() != QAudio::NoError) {
        teardown();
        throw StateError(QStringLiteral("the audio input could not start"));
    }
    presence_.start();
    co_return stream;
}

QCoro::Task<> QtAudioRecorder::stop() {
    if (!source_) {
        co_return;
    }
    source_->disconnect(this);
    source_->stop();
    if (converter_) {
        send(converter_->flush());
    }
    const std::shared_ptr<PcmStream> stream = std::exchange(stream_, nullptr);
    teardown();
    if (stream) {
        stream->end();
    }
}

QCoro::Task<> QtAudioRecorder::cancel() {
    const std::shared_ptr<PcmStream> stream = std::exchange(stream_, nullptr);
    teardown();
    if (stream) {
        co_await stream->cancel();
    }
}

void QtAudioRecorder::release() {
    stream_.reset();
    teardown();
}

std::optional<QAudioFormat> QtAudioRecorder::deviceFormat() const {
    if (!source_) {
        return std::nullopt;
    }
    return source_->format();
}

void QtAudioRecorder::deliver(QByteArrayView bytes) {
    if (!stream_ || !converter_) {
        return;
    }
    send(converter_->convert(bytes));
}

void QtAudioRecorder::send(const QByteArray& pcm) {
    if (!stream_ || pcm.isEmpty()) {
        return;
    }
    const std::shared_ptr<PcmStream> stream = stream_;
    stream->addChunk(pcm);
    for (const double level : meter_.add(pcm)) {
        emit amplitude(level);
    }
}

void QtAudioRecorder::failRecording() {
    qCWarning(logVoice) << "the audio input failed during a recording";
    const std::shared_ptr<PcmStream> stream = std::exchange(stream_, nullptr);
    teardown();
    if (stream) {
        stream->addError();
        stream->end();
    }
}

// Stops the source and lets it go after the current event, since this may run inside one of
// its own signals. Its sink goes with it.
void QtAudioRecorder::teardown() {
    if (QAudioSource* source = source_.data()) {
        source_ = nullptr;
        source->disconnect(this);
        source->stop();
        source->deleteLater();
    }
    presence_.stop();
    converter_.reset();
    device_ = QAudioDevice();
}

void QtAudioRecorder::onStateChanged() {
    if (source_ && source_->state() == QAudio::StoppedState &&
        source_->error() != QAudio::NoError) {
        failRecording();
    }
}

void QtAudioRecorder::checkDevice() {
    if (!source_) {
        return;
    }
    const QList<QAudioDevice> inputs = QMediaDevices::audioInputs();
    if (std::none_of(inputs.begin(), inputs.end(),
                     [this](const QAudioDevice& input) { return input.id() == device_.id(); })) {
        failRecording();
    }
}
