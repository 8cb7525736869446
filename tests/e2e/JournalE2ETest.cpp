#include <QFile>

#include "E2eFixture.h"

namespace {

// Where standard output and error go, as the program is told by JOURNAL_STREAM ("device:inode" of the stream).
enum class Output {
    Journal,    // both go to the stream JOURNAL_STREAM names, as a service's output does
    NotJournal, // JOURNAL_STREAM names another file, as in a program started from a service's shell
};

void PrintTo(Output output, std::ostream* os) {
    *os << (output == Output::Journal ? "journal" : "not the journal");
}

// Standard error is joined to standard output, and JOURNAL_STREAM is taken from that stream or from another file.
QString Launcher(Output output) {
    const QString stream = output == Output::Journal ? QStringLiteral("/proc/$$/fd/1") : QStringLiteral("/dev/null");
    return QStringLiteral("JOURNAL_STREAM=$(stat -L -c %d:%i ") + stream + QStringLiteral(") exec \"$@\" 2>&1");
}

QStringList Lines(const QString& text) {
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

class JournalOutput : public E2e, public ::testing::WithParamInterface<Output> {};

} // namespace

// Every line carries its priority when the output is the journal, and none otherwise; a headless start says where
// the capture files go, and nothing of Qt's own start-up chatter.
TEST_P(JournalOutput, PriorityPrefixesOnlyForTheJournalAndNoQtNoiseAtStart) {
    const bool journal = GetParam() == Output::Journal;
    // The settings cannot be saved: an error on standard error and a "?" line in the log.
    QDir().mkpath(vantrel.DataHome());
    {
        QFile blocker(vantrel.DataHome() + QStringLiteral("/Meldrin"));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    vantrel.UnsetEnvironment(QStringLiteral("XDG_RUNTIME_DIR"));
    vantrel.SetLauncher(QStringLiteral("sh"), {QStringLiteral("-c"), Launcher(GetParam()), QStringLiteral("sh")});
    ASSERT_TRUE(
        vantrel.Start({QStringLiteral("-s"), QStringLiteral("jrnl"), QStringLiteral("-d"), QStringLiteral("rel/cap")}));
    ASSERT_TRUE(WaitUntil([&] { return vantrel.Stdout().contains(QStringLiteral("vantrel: Unable to write to")); }))
        << Describe();
    Terminate();
    EXPECT_EQ(vantrel.ExitCode(), 1) << Describe(); // the settings were not saved

    const QStringList lines = Lines(vantrel.Stdout());
    const auto lineWith = [&](const QString& text) {
        const QStringList found = lines.filter(text);
        return found.isEmpty() ? QStringLiteral("<missing: %1>").arg(text) : found.constFirst();
    };
    // The folder as the program uses it, in full.
    const QString where =
        lineWith(QStringLiteral(" Capture files go to ") + vantrel.Home() + QStringLiteral("/rel/cap/"));
    const QString unsaved = lineWith(QStringLiteral("GPS  ?Unable to write to "));
    const QString error = lineWith(QStringLiteral("vantrel: Unable to write to "));
    const QString exitError = lineWith(QStringLiteral("vantrel: the settings could not be saved"));
    if (journal) {
        for (const QString& line : lines)
            EXPECT_TRUE(QRegularExpression(QStringLiteral("^<[346]>[^<]")).match(line).hasMatch())
                << line.toStdString();
        EXPECT_TRUE(where.startsWith(QStringLiteral("<6>"))) << where.toStdString();
        EXPECT_TRUE(unsaved.startsWith(QStringLiteral("<4>"))) << unsaved.toStdString();
        EXPECT_TRUE(error.startsWith(QStringLiteral("<3>vantrel: "))) << error.toStdString();
        EXPECT_TRUE(exitError.startsWith(QStringLiteral("<3>vantrel: "))) << exitError.toStdString();
    } else {
        for (const QString& line : {where, unsaved, error, exitError})
            EXPECT_FALSE(line.startsWith(QLatin1Char('<'))) << line.toStdString();
        EXPECT_TRUE(error.startsWith(QStringLiteral("vantrel: "))) << error.toStdString();
    }
    for (const QString& noise : {QStringLiteral("XDG_RUNTIME_DIR"), QStringLiteral("propagateSizeHints")})
        EXPECT_FALSE(vantrel.Stdout().contains(noise)) << noise.toStdString() << Describe();
}

INSTANTIATE_TEST_SUITE_P(E2e, JournalOutput, ::testing::Values(Output::Journal, Output::NotJournal),
                         [](const ::testing::TestParamInfo<Output>& param) {
                             return param.param == Output::Journal ? "Journal" : "NotJournal";
                         });

// The log file cannot be written (a folder stands where it goes). Off the journal each line it missed is repeated on
// standard error; to the journal, where standard output already carries every line with its own priority, a repeat
// would list information and warnings once more as errors.
TEST_P(JournalOutput, LinesTheLogFileMissedAreRepeatedAsErrorsOnlyOffTheJournal) {
    const bool journal = GetParam() == Output::Journal;
    ASSERT_TRUE(QDir().mkpath(vantrel.Home() + QStringLiteral("/cap/jrnf.log")));
    vantrel.SetLauncher(QStringLiteral("sh"), {QStringLiteral("-c"), Launcher(GetParam()), QStringLiteral("sh")});
    ASSERT_TRUE(vantrel.Start({QStringLiteral("-s"), QStringLiteral("jrnf"), QStringLiteral("-d"),
                               QStringLiteral("cap"), QStringLiteral("+l")}));
    ASSERT_TRUE(WaitUntil([&] { return vantrel.Stdout().contains(QStringLiteral(" Capture files go to ")); }))
        << Describe();
    Terminate();
    const QStringList lines = Lines(vantrel.Stdout());
    const QStringList where = lines.filter(QStringLiteral(" Capture files go to "));
    const QStringList repeated = lines.filter(QStringLiteral("vantrel: not in the log file: "));
    // Why the file is missing is said either way, as an error.
    const QStringList failed = lines.filter(QStringLiteral("vantrel: Cannot open log file "));
    ASSERT_FALSE(failed.isEmpty()) << Describe();
    if (journal) {
        EXPECT_EQ(repeated, QStringList()) << Describe();
        ASSERT_EQ(where.size(), 1) << Describe();
        EXPECT_TRUE(where.constFirst().startsWith(QStringLiteral("<6>"))) << where.constFirst().toStdString();
        EXPECT_TRUE(failed.constFirst().startsWith(QStringLiteral("<3>"))) << failed.constFirst().toStdString();
    } else {
        EXPECT_FALSE(repeated.filter(QStringLiteral(" Capture files go to ")).isEmpty()) << Describe();
    }
}
