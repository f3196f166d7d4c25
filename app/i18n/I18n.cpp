#include "i18n/I18n.h"

#include "core/AppPaths.h"
#include "core/Errors.h"
#include "core/Json.h"
#include "core/Worker.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace {

// Indexed by AppLanguage; system never has a table. Published whole and never changed after,
// so a lookup on any thread reads a snapshot that stays as it is while it holds it.
using Tables = std::array<std::optional<QHash<QString, QString>>, 4>;

struct State {
    std::mutex tablesMutex; // guards the pointer only
    std::shared_ptr<const Tables> tables;
    // Counts the snapshots published, so that a thread sees a new one without taking the lock.
    std::atomic<quint64> generation{1};
    std::atomic<AppLanguage> mode{AppLanguage::system};
    // mode resolved on the UI thread: the one value every lookup reads.
    std::atomic<AppLanguage> language{AppLanguage::zh};
};

State& state() {
    static State instance;
    return instance;
}

// The current snapshot, or null before any load. Each thread keeps the one it saw last, so a
// lookup takes neither the lock nor a reference unless a newer one has been published; the
// pointer stays valid until this thread asks again.
const Tables* tables() {
    thread_local struct {
        quint64 generation = 0;
        std::shared_ptr<const Tables> tables;
    } seen;
    State& s = state();
    if (seen.generation != s.generation.load(std::memory_order_acquire)) {
        const std::lock_guard lock(s.tablesMutex);
        seen.tables = s.tables;
        seen.generation = s.generation.load(std::memory_order_relaxed);
    }
    return seen.tables.get();
}

void publish(std::shared_ptr<const Tables> tables) {
    State& s = state();
    const std::lock_guard lock(s.tablesMutex);
    s.tables = std::move(tables);
    s.generation.fetch_add(1, std::memory_order_release);
}

// A named array rather than a braced list: the loop over it spans suspension points.
constexpr std::array<AppLanguage, 3> tableOrder = {AppLanguage::zh, AppLanguage::zhTW,
                                                   AppLanguage::en};

std::size_t indexOf(AppLanguage language) {
    return static_cast<std::size_t>(language);
}

const QString* textIn(const Tables& tables, AppLanguage language, const QString& key) {
    const auto& table = tables[indexOf(language)];
    if (!table) {
        return nullptr;
    }
    const auto found = table->constFind(key);
    if (found == table->constEnd() || found->isEmpty()) {
        return nullptr;
    }
    return &*found;
}

QHash<QString, QString> readTable(const QString& path, const QString& fileName) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw AppException(QStringLiteral("Cannot read the language table %1: %2")
                               .arg(fileName, file.errorString()));
    }
    return I18n::parseTable(file.readAll(), fileName);
}

// What one worker trip read: the tables in table order up to the first failure, if any.
struct ReadTables {
    std::vector<QHash<QString, QString>> tables;
    std::exception_ptr failure;
};

} // namespace

std::optional<QString> I18n::tableText(AppLanguage language, const QString& key) {
    const Tables* loaded = tables();
    const QString* text = loaded != nullptr ? textIn(*loaded, language, key) : nullptr;
    return text != nullptr ? std::optional<QString>(*text) : std::nullopt;
}

QHash<QString, QString> I18n::parseTable(const QByteArray& bytes, const QString& fileName) {
    const std::optional<Json> document = json::parse(bytes);
    if (!document || !document->is_object()) {
        throw AppException(
            QStringLiteral("The language table %1 is not a JSON object").arg(fileName));
    }
    QHash<QString, QString> table;
    table.reserve(static_cast<qsizetype>(document->size()));
    for (const auto& [key, value] : document->items()) {
        table.insert(json::toQString(key), value.is_string()
                                               ? json::toQString(value.get<std::string>())
                                               : QString::fromUtf8(json::dump(value)));
    }
    return table;
}

QCoro::Task<> I18n::load(AppLanguage language) {
    if (!loaded()) {
        // One trip to a worker for all three tables, in order; it stops at the first that
        // cannot be read, and the tables before it are kept.
        const QString assets = appPaths::assetsDir();
        auto job = [assets] {
            ReadTables read;
            try {
                for (const AppLanguage tableLanguage : tableOrder) {
                    const QString fileName =
                        QStringLiteral("i18n/%1.json").arg(appLanguage::code(tableLanguage));
                    read.tables.push_back(readTable(QDir(assets).filePath(fileName), fileName));
                }
            } catch (...) {
                read.failure = std::current_exception();
            }
            return read;
        };
        ReadTables read = co_await worker::run(std::move(job));
        // A load that overlapped this one may have filled some meanwhile; a stored table is
        // never replaced.
        const Tables* before = tables();
        auto merged = std::make_shared<Tables>(before != nullptr ? *before : Tables());
        for (std::size_t i = 0; i < read.tables.size(); ++i) {
            auto& slot = (*merged)[indexOf(tableOrder[i])];
            if (!slot) {
                slot = std::move(read.tables[i]);
            }
        }
        publish(std::move(merged));
        if (read.failure) {
            std::rethrow_exception(read.failure);
        }
    }
    setMode(language);
}

bool I18n::loaded() {
    const Tables* loaded = tables();
    return loaded != nullptr && std::any_of(loaded->begin(), loaded->end(),
                                            [](const auto& table) { return table.has_value(); });
}

AppLanguage I18n::mode() {
    return state().mode.load();
}

void I18n::setMode(AppLanguage language) {
    state().mode.store(language);
    followPlatform();
}

void I18n::followPlatform() {
    state().language.store(appLanguage::resolve(state().mode.load()));
}

AppLanguage I18n::current() {
    return state().language.load();
}

QString I18n::lookup(const QString& key) {
    const Tables* loaded = tables();
    if (loaded == nullptr) {
        return key;
    }
    if (const QString* text = textIn(*loaded, current(), key)) {
        return *text;
    }
    if (const QString* text = textIn(*loaded, AppLanguage::zh, key)) {
        return *text;
    }
    return key;
}

void I18n::resetForTesting() {
    publish(nullptr);
    state().mode.store(AppLanguage::system);
    state().language.store(AppLanguage::zh);
}

QString T(const QString& key) {
    return I18n::lookup(key);
}

QString F(const QString& key, const QStringList& args) {
    QString text = T(key);
    for (qsizetype i = 0; i < args.size(); ++i) {
        text.replace(QLatin1Char('{') + QString::number(i) + QLatin1Char('}'), args.at(i));
    }
    return text;
}
