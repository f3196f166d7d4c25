// The full-page model picker: a service's model list with its time and an optional refresh. It
// writes no cache; whoever hands it the refresh does.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <optional>

class Clock;

using ModelListRefresh = std::function<QCoro::Task<QStringList>()>;

class ModelPickerState final : public QObject {
    Q_OBJECT
public:
    // Without refresh the picker offers none.
    ModelPickerState(QStringList models, ModelListRefresh refresh,
                     std::optional<QDateTime> fetchedAt, Clock& clock, QObject* parent = nullptr);

    const QStringList& models() const { return models_; }
    const std::optional<QDateTime>& fetchedAt() const { return fetchedAt_; }
    bool canRefresh() const { return bool(refresh_); }
    bool loading() const { return loading_; }
    // The failure of the last refresh: a key or a ready text.
    const std::optional<QString>& error() const { return error_; }

    // Ignored while a refresh runs. Success replaces the list and sets its time to now; a
    // failure, an empty list included, keeps both and sets the error.
    void refresh();

signals:
    void changed();

private:
    QCoro::Task<> runRefresh();

    QStringList models_;
    ModelListRefresh refresh_;
    std::optional<QDateTime> fetchedAt_;
    Clock& clock_;
    bool loading_ = false;
    std::optional<QString> error_;
};
