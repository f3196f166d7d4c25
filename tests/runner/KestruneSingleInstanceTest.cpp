// Two real processes of the program on one profile: the second start only has the first show
// its window and exits 0, without opening the store.
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>

namespace {

constexpr int deadlineMs = 60'000;

bool waitUntil(const std::function<bool()>& condition) {
    const QDeadlineTimer deadline(deadlineMs);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QThread::msleep(20);
    }
    return true;
}

class KestruneSingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral("runtime"))));
        QFile::setPermissions(home.filePath(QStringLiteral("runtime")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                  QFileDevice::ExeOwner);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                           home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"),
                           home.filePath(QStringLiteral("cache")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"),
                           home.filePath(QStringLiteral("runtime")));
    }
    void TearDown() override {
        for (QProcess* program : {&first, &second}) {
            if (program->state() != QProcess::NotRunning) {
                program->kill();
                program->waitForFinished(10'000);
            }
        }
    }
    void start(QProcess& program) {
        program.setProcessEnvironment(environment);
        program.start(QString::fromUtf8(TAVRINE_KESTRUNE), {});
        ASSERT_TRUE(program.waitForStarted(deadlineMs));
    }
    QString databasePath() const {
        return home.filePath(QStringLiteral("data/Tavrine/databases/model_chat.db"));
    }

    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QProcess first;
    QProcess second;
};

} // namespace

TEST_F(KestruneSingleInstanceTest, ASecondStartShowsTheFirstWindowAndExitsZero) {
    start(first);
    // The first has claimed the profile once its store exists.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(databasePath()); }));

    QByteArray firstErrors;
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        start(second);
        ASSERT_TRUE(second.waitForFinished(deadlineMs)) << "the second start never ended";
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), 0);
        EXPECT_FALSE(second.readAllStandardError().contains("start-up failed"));
        ASSERT_TRUE(waitUntil([&] {
            first.waitForReadyRead(20);
            firstErrors += first.readAllStandardError();
            return firstErrors.count("showing the window for another start") == round;
        })) << firstErrors.toStdString();
        EXPECT_EQ(first.state(), QProcess::Running);
    }
}
