// Text lookups as views do them on every build: a present key, a key that falls back to
// Simplified Chinese, a key in no table, and F with two placeholders; in a chosen language and
// with the language resolved from the platform's locales.
#include "core/AppPaths.h"
#include "i18n/I18n.h"
#include "support/Check.h"
#include "support/Drive.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <QCoroTask>

#include <benchmark/benchmark.h>

#include <utility>

namespace {

constexpr int tableSize = 2000;

QString keyOf(int i) {
    return QStringLiteral("i18n.sample_key_%1").arg(i);
}

void writeTables(const QString& folder) {
    QDir(folder).mkpath(QStringLiteral("i18n"));
    for (const char* name : {"zh", "zh-TW", "en"}) {
        const QString code = QString::fromLatin1(name);
        QByteArray body = "{\n";
        for (int i = 0; i < tableSize; ++i) {
            // English lacks every tenth key, so those fall back.
            if (code == QLatin1String("en") && i % 10 == 0) {
                continue;
            }
            body +=
                "  \"" + keyOf(i).toUtf8() + "\": \"" + code.toUtf8() + " text {0} and {1}\",\n";
        }
        body += "  \"i18n.zz_last\": \"end\"\n}\n";
        QFile file(folder + QStringLiteral("/i18n/") + code + QStringLiteral(".json"));
        file.open(QIODevice::WriteOnly);
        file.write(body);
    }
}

// Any table's text ends the same way; `expectedStart` tells which table it came from.
void lookup(benchmark::State& state, AppLanguage mode, int keyIndex, const char* expectedStart) {
    I18n::setMode(mode);
    const QString key = keyIndex < 0 ? QStringLiteral("i18n.in_no_table") : keyOf(keyIndex);
    QString text;
    for (auto _ : state) {
        text = T(key);
        benchmark::DoNotOptimize(std::as_const(text));
    }
    expectTrue(text.startsWith(QLatin1String(expectedStart)) &&
                   (keyIndex < 0 || text.endsWith(QLatin1String(" text {0} and {1}"))),
               "looked-up text");
}

void presentEnglish(benchmark::State& state) {
    lookup(state, AppLanguage::en, 1234, "en ");
}
void fallbackEnglish(benchmark::State& state) {
    lookup(state, AppLanguage::en, 1230, "zh ");
}
void missingKey(benchmark::State& state) {
    lookup(state, AppLanguage::en, -1, "i18n.in_no_table");
}
void presentSystemLanguage(benchmark::State& state) {
    lookup(state, AppLanguage::system, 1234, "");
}
void formatTwoArguments(benchmark::State& state) {
    I18n::setMode(AppLanguage::en);
    const QString key = keyOf(1234);
    const QStringList args = {QStringLiteral("alpha"), QStringLiteral("42")};
    QString text;
    for (auto _ : state) {
        text = F(key, args);
        benchmark::DoNotOptimize(std::as_const(text));
    }
    expectResult(text, QStringLiteral("en text alpha and 42"), "formatted text");
}

BENCHMARK(presentEnglish);
BENCHMARK(fallbackEnglish);
BENCHMARK(missingKey);
BENCHMARK(presentSystemLanguage);
BENCHMARK(formatTwoArguments);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QTemporaryDir folder;
    writeTables(folder.path());
    appPaths::configure({folder.path(), folder.path(), folder.path()});
    drive(I18n::load(AppLanguage::en));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
