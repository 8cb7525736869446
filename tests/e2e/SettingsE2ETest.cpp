#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryDir>
#include <array>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "E2eFixture.h"

namespace {
const QStringList SpecifiedSiteKeys{"top", "left", "width",   "height",   "server",
                                    "ip",  "port", "outpath", "log2file", "timeout"};
const QStringList HourKeys{"onhourcomplete", "gzip", "keepdays", "minfreemb", "hooktimeout"};

// Replaced whole, so a program reading it meanwhile never sees half of it.
void WriteWholeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QSaveFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
    ASSERT_TRUE(file.commit());
}

// Points a second run at the settings of `first`, as instances of one user share them.
void ShareSettings(VantrelProcess& second, const VantrelProcess& first) {
    second.SetEnvironment(QStringLiteral("HOME"), first.Home());
    second.SetEnvironment(QStringLiteral("XDG_DATA_HOME"), first.DataHome());
}
} // namespace

TEST_F(E2e, Settings_HourOptionsOfOneSiteNeverPassToAnotherInASharedFile) {
    const QString abcdFolder = vantrel.Home() + QStringLiteral("/abcd/");
    RunOnce(vantrel, {"-s", "abcd", "-d", abcdFolder, "+l", "--gzip", "--keep-days", "60", "--min-free-mb", "100",
                      "--hook-timeout", "30", "--on-hour-complete", "touch abcd-hook"});
    const auto abcd = ReadIni(vantrel.SettingsPath()).value(QStringLiteral("vantrel_abcd"));
    ASSERT_EQ(abcd.value(QStringLiteral("keepdays")), QStringLiteral("60"));

    // Another site, started after it as a second service would be, with nothing of its own stored.
    VantrelProcess efgh;
    ShareSettings(efgh, vantrel);
    RunOnce(efgh, {"-s", "efgh", "-d", vantrel.Home() + QStringLiteral("/efgh/"), "+l"});
    IniContents ini = ReadIni(vantrel.SettingsPath());
    for (const QString& key : HourKeys) {
        const QString stored = ini.value(QStringLiteral("vantrel_efgh")).value(key);
        EXPECT_TRUE(stored.isEmpty() || stored == QStringLiteral("0"))
            << key.toStdString() << "=" << stored.toStdString();
    }
    EXPECT_FALSE(efgh.LogText().contains(QStringLiteral("abcd-hook"))) << efgh.Describe().toStdString();

    // Back to the first site while the other is the last one saved: its own hour options are the ones in use,
    // and the log says whose settings the run takes.
    VantrelProcess again;
    ShareSettings(again, vantrel);
    RunOnce(again, {"-s", "abcd", "-d", abcdFolder, "+l"});
    ini = ReadIni(vantrel.SettingsPath());
    EXPECT_EQ(ini.value(QStringLiteral("vantrel_abcd")), abcd);
    const QStringList named =
        again.Stdout()
            .split(QLatin1Char('\n'))
            .filter(QRegularExpression(QStringLiteral("\\babcd\\b.*\\befgh\\b|\\befgh\\b.*\\babcd\\b")));
    EXPECT_EQ(named.size(), 1) << again.Describe().toStdString();
}

// The unit file's own lines, run for three sites as the README's service section sets them up: each instance
// gets a settings home of its own, so none sees another's settings, the specified ones included.
TEST_F(E2e, ServiceUnit_ThreeSitesOnOneHostShareNoSetting) {
    QFile unitFile(QStringLiteral(VANTREL_SOURCE_DIR "/packaging/vantrel@.service"));
    ASSERT_TRUE(unitFile.open(QIODevice::ReadOnly));
    const QStringList unit = QString::fromUtf8(unitFile.readAll()).split(QLatin1Char('\n'));
    const QString root = vantrel.Home() + QStringLiteral("/root");
    // The host's folders, moved into the test's own whatever stands before them ("-/etc/…" included): only a
    // path character makes "/etc/" part of a longer path.
    // The unit's user is the one who owns the folders made for it: nobody where the test may give folders away.
    const QString owner =
        ::geteuid() == 0 ? QStringLiteral("nobody") : QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name);
    const auto onHost = [&](QString text) {
        text.replace(QStringLiteral("/usr/local/bin/vantrel"), QStringLiteral(VANTREL_BINARY));
        text.replace(QStringLiteral("--make-output-folder vantrel"), QStringLiteral("--make-output-folder ") + owner);
        return text.replace(QRegularExpression(QStringLiteral("(?<![\\w./])/(var|etc|srv|run)/")),
                            root + QStringLiteral("/\\1/"));
    };
    const quint16 abcdPort = FreeLoopbackPort();
    const quint16 efghPort = FreeLoopbackPort();
    ASSERT_NE(abcdPort, 0);
    ASSERT_NE(efghPort, 0);
    // Each site's port fills its own conf file, so no value can land in another site's placeholder.
    const struct {
        QString site;
        QByteArray conf; // /etc/vantrel/<site>.conf with %1 for its port
        quint16 port;
    } sites[] = {
        {QStringLiteral("abcd"), "-server\n--listen 127.0.0.1\n-p %1\n--gzip\n--keep-days 60\n", abcdPort},
        {QStringLiteral("efgh"), "# efgh\n-server\n--listen 127.0.0.1\n-p %1\n-t 30\n-d /srv/capture/efgh/\n",
         efghPort},
        {QStringLiteral("ijkl"), "# nothing set yet (no port: %1)\n", 0},
    };
    QStringList settingsFiles;
    for (const auto& s : sites) {
        WriteWholeFile(root + QStringLiteral("/etc/vantrel/") + s.site + QStringLiteral(".conf"),
                       onHost(QString::fromUtf8(s.conf).arg(s.port)).toUtf8());
        QMap<QString, QString> env;
        QString execStart;
        QString execStartPre;
        for (QString line : unit) {
            line = onHost(line.trimmed().replace(QStringLiteral("%i"), s.site));
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            const QString key = line.left(eq);
            const QString value = line.mid(eq + 1);
            if (key == QLatin1String("Environment")) {
                env[value.section(QLatin1Char('='), 0, 0)] = value.section(QLatin1Char('='), 1);
            } else if (key == QLatin1String("EnvironmentFile")) {
                const QString path = value.startsWith(QLatin1Char('-')) ? value.mid(1) : value;
                EXPECT_TRUE(path.startsWith(root + QLatin1Char('/'))) << path.toStdString();
                QFile conf(path);
                if (conf.open(QIODevice::ReadOnly))
                    for (const QString& assignment : QString::fromUtf8(conf.readAll()).split(QLatin1Char('\n')))
                        if (assignment.contains(QLatin1Char('=')))
                            env[assignment.section(QLatin1Char('='), 0, 0)] = assignment.section(QLatin1Char('='), 1);
            } else if (key == QLatin1String("StateDirectory")) {
                for (const QString& folder : value.split(QLatin1Char(' '), Qt::SkipEmptyParts))
                    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/var/lib/") + folder));
            } else if (key == QLatin1String("RuntimeDirectory")) {
                for (const QString& folder : value.split(QLatin1Char(' '), Qt::SkipEmptyParts))
                    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/run/") + folder));
            } else if (key == QLatin1String("ExecStart")) {
                execStart = value;
            } else if (key == QLatin1String("ExecStartPre")) {
                // "+": as root, outside the sandbox.
                execStartPre = value.startsWith(QLatin1Char('+')) ? value.mid(1) : value;
            }
        }
        ASSERT_FALSE(execStart.isEmpty());
        // "${NAME}" is one word, "$NAME" is split at blanks.
        const auto words = [&](const QString& line) {
            QStringList command;
            for (const QString& word : line.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
                if (word.startsWith(QLatin1String("${")))
                    command << env.value(word.mid(2, word.size() - 3));
                else if (word.startsWith(QLatin1Char('$')))
                    command << env.value(word.mid(1)).split(QLatin1Char(' '), Qt::SkipEmptyParts);
                else
                    command << word;
            }
            return command;
        };
        QStringList command = words(execStart);
        // Nothing the instance is handed may name a place of the machine itself.
        for (const QString& word : command + env.values())
            EXPECT_FALSE(word.startsWith(QLatin1Char('/')) && !word.startsWith(root + QLatin1Char('/')) &&
                         word != QStringLiteral(VANTREL_BINARY))
                << s.site.toStdString() << ": " << word.toStdString();
        ASSERT_EQ(command.takeFirst(), QStringLiteral(VANTREL_BINARY));
        ASSERT_EQ(command.takeFirst(), QStringLiteral("--headless"));

        const auto prepare = [&](VantrelProcess& process) {
            for (auto it = env.cbegin(); it != env.cend(); ++it)
                process.SetEnvironment(it.key(), it.value());
            if (!env.contains(QStringLiteral("XDG_DATA_HOME")))
                process.SetEnvironment(QStringLiteral("XDG_DATA_HOME"),
                                       env.value(QStringLiteral("HOME")) + QStringLiteral("/.local/share"));
        };
        // The folder a site's file names is made before its start, nothing else.
        QStringList pre = words(execStartPre);
        ASSERT_EQ(pre.takeFirst(), QStringLiteral(VANTREL_BINARY));
        const QString settingsHome = env.value(QStringLiteral("XDG_DATA_HOME"));
        const QStringList homeBefore = QDir(settingsHome).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        VantrelProcess folderMaker;
        prepare(folderMaker);
        ASSERT_TRUE(folderMaker.Start(pre));
        ASSERT_TRUE(folderMaker.WaitForExit()) << folderMaker.Describe().toStdString();
        EXPECT_EQ(folderMaker.ExitCode(), 0) << folderMaker.Describe().toStdString();
        EXPECT_EQ(QDir(settingsHome).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), homeBefore);

        VantrelProcess instance;
        prepare(instance);
        RunOnce(instance, command);
        settingsFiles << instance.SettingsPath();
    }

    for (int i = 0; i < 3; ++i) {
        const IniContents ini = ReadIni(settingsFiles[i]);
        EXPECT_EQ(ini.keys(), (QStringList{"options", "vantrel", "vantrel_" + sites[i].site}))
            << settingsFiles[i].toStdString();
    }
    // The site with an empty .conf starts from the defaults, not from the site that ran before it.
    const auto ijkl = ReadIni(settingsFiles[2]).value(QStringLiteral("vantrel_ijkl"));
    EXPECT_EQ(ijkl.value(QStringLiteral("port")), QStringLiteral("1001"));
    EXPECT_EQ(ijkl.value(QStringLiteral("server")), QStringLiteral("0"));
    EXPECT_EQ(ijkl.value(QStringLiteral("timeout")), QStringLiteral("20.0"));
    for (const QString& key : HourKeys)
        EXPECT_TRUE(ijkl.value(key).isEmpty() || ijkl.value(key) == QStringLiteral("0")) << key.toStdString();
    // The conf files the test wrote are the ones the sites ran with.
    const auto abcd = ReadIni(settingsFiles[0]).value(QStringLiteral("vantrel_abcd"));
    EXPECT_EQ(abcd.value(QStringLiteral("server")), QStringLiteral("1"));
    EXPECT_EQ(abcd.value(QStringLiteral("port")), QString::number(abcdPort));
    EXPECT_EQ(abcd.value(QStringLiteral("gzip")), QStringLiteral("1"));
    EXPECT_EQ(abcd.value(QStringLiteral("keepdays")), QStringLiteral("60"));
    // The unit keeps received bytes in memory for about a second at most, for every site.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ReadIni(settingsFiles[i]).value("vantrel_" + sites[i].site).value(QStringLiteral("flushafter")),
                  QStringLiteral("1"))
            << sites[i].site.toStdString();
    const auto efgh = ReadIni(settingsFiles[1]).value(QStringLiteral("vantrel_efgh"));
    EXPECT_EQ(efgh.value(QStringLiteral("port")), QString::number(efghPort));
    EXPECT_EQ(efgh.value(QStringLiteral("timeout")), QStringLiteral("30"));
    EXPECT_EQ(efgh.value(QStringLiteral("outpath")), root + QStringLiteral("/srv/capture/efgh/"));
    EXPECT_TRUE(QFile::exists(root + QStringLiteral("/srv/capture/efgh/efgh.log")));
    // Made by the unit for its user, and only the site's own folder given away.
    struct stat made {};
    ASSERT_EQ(::stat(QFile::encodeName(root + QStringLiteral("/srv/capture/efgh")).constData(), &made), 0);
    EXPECT_EQ(made.st_uid, ::getpwnam(owner.toLocal8Bit().constData())->pw_uid);
    EXPECT_EQ(made.st_mode & 07777, 0750u);
    ASSERT_EQ(::stat(QFile::encodeName(root + QStringLiteral("/srv/capture")).constData(), &made), 0);
    EXPECT_EQ(made.st_uid, ::geteuid());
    EXPECT_EQ(made.st_mode & 07777, 0755u);
}

// Four instances of one user stopped together, as at every shutdown: each saves its section while the others
// save theirs. A large file keeps each read-modify-write long enough for the saves to overlap.
TEST_F(E2e, Settings_FourInstancesStoppedTogetherKeepEverySectionWhole) {
    QByteArray others;
    for (int section = 0; section < 150; ++section) {
        others += "[Vantrel_o" + QByteArray::number(section).rightJustified(3, '0') + "]\n";
        for (int key = 0; key < 40; ++key)
            others += "Key" + QByteArray::number(key) + "=value of another site " + QByteArray::number(key) + "\n";
    }
    const QString home = vantrel.Home();
    const QString settings = vantrel.SettingsPath();
    const int rounds = 3;
    for (int round = 0; round < rounds; ++round) {
        std::array<std::unique_ptr<VantrelProcess>, 4> runs;
        WriteWholeFile(settings, others);
        // Started one after the other, each once its first save is over (its section has its last key), so
        // only the stops overlap.
        for (int i = 0; i < 4; ++i) {
            runs[i] = std::make_unique<VantrelProcess>();
            ShareSettings(*runs[i], vantrel);
            const QString site = QStringLiteral("q80%1").arg(i + 1);
            ASSERT_TRUE(runs[i]->Start({"-s", site, "-d", home + QLatin1Char('/') + site + QLatin1Char('/'), "-p",
                                        QString::number(4000 + 10 * round + i), "-t", QStringLiteral("%1.5").arg(i),
                                        "-server", "+l", "--keep-days", QString::number(round + 1)}));
            ASSERT_TRUE(runs[i]->WaitForStartup()) << runs[i]->Describe().toStdString();
            ASSERT_TRUE(WaitUntil([&] {
                return ReadIni(settings).value(QStringLiteral("vantrel_") + site).contains(QStringLiteral("keepdays"));
            })) << runs[i]->Describe().toStdString();
        }
        // Each stop must now write its whole section, not only what changed since the start.
        WriteWholeFile(settings, others);
        for (auto& run : runs)
            run->Signal(SIGTERM);
        for (auto& run : runs) {
            ASSERT_TRUE(run->WaitForExit()) << run->Describe().toStdString();
            EXPECT_EQ(run->ExitCode(), 0) << run->Describe().toStdString();
            EXPECT_EQ(run->SanitizerReport(), QString());
        }
        const IniContents ini = ReadIni(settings);
        for (int i = 0; i < 4; ++i) {
            const auto section = ini.value(QStringLiteral("vantrel_q80%1").arg(i + 1));
            for (const QString& key : SpecifiedSiteKeys)
                EXPECT_TRUE(section.contains(key))
                    << "round " << round << ", q80" << i + 1 << " lost " << key.toStdString();
            EXPECT_EQ(section.value(QStringLiteral("port")), QString::number(4000 + 10 * round + i)) << round;
            EXPECT_EQ(section.value(QStringLiteral("keepdays")), QString::number(round + 1)) << round;
        }
        EXPECT_EQ(ini.size(), 150 + 4 + 2) << "round " << round;
        EXPECT_EQ(ini.value(QStringLiteral("vantrel_o149")).size(), 40) << "round " << round;
        EXPECT_TRUE(ini.value(QStringLiteral("vantrel")).value(QStringLiteral("lastsite")).startsWith("q80"));
    }
}

// A value an hour option cannot take is refused on the log and standard error, and the stored one stays.
TEST_F(E2e, Settings_AnInvalidHourOptionIsRefusedAndTheEarlierValueStays) {
    WriteWholeFile(vantrel.SettingsPath(),
                   "[Vantrel_abcd]\nKeepDays=30\nMinFreeMB=500\nHookTimeout=60\nGzip=1\n[Vantrel]\nLastSite=abcd\n");
    const struct {
        const char* option;
        const char* value;
        const char* key;
        const char* stays;
    } cases[] = {
        {"--keep-days", "7d", "keepdays", "30"},
        {"--min-free-mb", "100G", "minfreemb", "500"},
        {"--hook-timeout", "1.5", "hooktimeout", "60"},
        {"--keep-days", "-1", "keepdays", "30"},
    };
    QStringList arguments{"-s", "abcd", "-d", vantrel.CaptureFolder(), "+l"};
    for (const auto& c : cases)
        arguments << c.option << c.value;
    RunOnce(vantrel, arguments);
    const auto abcd = ReadIni(vantrel.SettingsPath()).value(QStringLiteral("vantrel_abcd"));
    for (const auto& c : cases) {
        const QString option = QString::fromLatin1(c.option);
        const QString value = QString::fromLatin1(c.value);
        const auto refusal = [&](const QString& text) {
            return text.split(QLatin1Char('\n'))
                .filter(option)
                .filter(QLatin1Char('\'') + value + QLatin1Char('\''))
                .filter(QStringLiteral("refuse"));
        };
        EXPECT_EQ(refusal(vantrel.Stderr()).size(), 1) << c.option << " " << c.value << Describe();
        EXPECT_EQ(refusal(vantrel.Stdout()).size(), 1) << c.option << " " << c.value << Describe();
        EXPECT_EQ(abcd.value(QString::fromLatin1(c.key)), QString::fromLatin1(c.stays)) << c.option;
        EXPECT_TRUE(vantrel.Stdout()
                        .split(QLatin1Char('\n'))
                        .filter(QStringLiteral("Command line sets"))
                        .filter(QLatin1Char('\'') + value + QLatin1Char('\''))
                        .isEmpty())
            << c.option;
    }
    EXPECT_EQ(abcd.value(QStringLiteral("gzip")), QStringLiteral("1"));
}

// A stored value that is not one the key can hold is reported and not used; the line stays for the user to mend.
TEST_F(E2e, Settings_AnInvalidStoredHourOptionIsReportedAndNotUsed) {
    WriteWholeFile(vantrel.SettingsPath(), "[Vantrel_abcd]\nKeepDays=7d\nGzip=maybe\nMinFreeMB=2048\n"
                                           "[Vantrel]\nLastSite=abcd\n");
    RunOnce(vantrel, {"-s", "abcd", "-d", vantrel.CaptureFolder(), "+l"});
    for (const char* stored : {"KeepDays=7d", "Gzip=maybe"}) {
        const QString text = QString::fromLatin1(stored);
        EXPECT_EQ(vantrel.Stderr().split(QLatin1Char('\n')).filter(text).size(), 1) << stored << Describe();
        EXPECT_EQ(vantrel.Stdout().split(QLatin1Char('\n')).filter(text).size(), 1) << stored << Describe();
    }
    EXPECT_FALSE(vantrel.Stderr().contains(QStringLiteral("MinFreeMB"))) << Describe();
    const auto abcd = ReadIni(vantrel.SettingsPath()).value(QStringLiteral("vantrel_abcd"));
    EXPECT_EQ(abcd.value(QStringLiteral("keepdays")), QStringLiteral("7d"));
    EXPECT_EQ(abcd.value(QStringLiteral("gzip")), QStringLiteral("maybe"));
    EXPECT_EQ(abcd.value(QStringLiteral("minfreemb")), QStringLiteral("2048"));
}
