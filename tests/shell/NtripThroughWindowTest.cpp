/*
 * Runs the NTRIP client through the main window against a caster on the local host. The tests
 * start the window with command line options, switch the connection with the active box, wait on
 * the event loop for bytes or requests, and then look at the capture file, the status panel, the
 * log and the settings file. They also follow the NTRIP fields as the type and site change, and
 * the password from its sources to the request the caster receives. Network and file effects
 * arrive later than the click that causes them, so they are waited for before being checked.
 */
#include "TLink.h"
#include "WindowFixture.h"

#include <QProgressBar>
#include <QTcpServer>

#include "TIniFile.h"
#include "support/NtripCaster.h"
#include "support/Pattern.h"

namespace {

// The input widgets that belong to the NTRIP type alone. The address field is left out because
// other types use it too.
QList<QWidget*> NtripFields(TfVantrel& w) {
    return {w.eMountpoint, w.eNtripUser, w.eNtripPassword, w.cbNtripVersion, w.eTlsCaFile};
}

} // namespace

TEST_F(Window, NtripMode_CapturesOnlyThePayloadAndThePanelNamesTheMountpoint) {
    const QByteArray payload = Pattern(400 * 1024, 11);
    // The caster sends the payload in chunks, so the file can match the payload only if the chunk
    // framing is removed on the way.
    NtripCaster caster(NtripCaster::TAnswer::ChunkedStream, payload, 11);
    ASSERT_TRUE(caster.Listening());
    TfVantrel& w = Start({"-ntrip", "-i", "127.0.0.1", "-p", QString::number(caster.Port()), "--mountpoint", "MOUNT",
                          "-d", capture, "-s", "abcd"});
    QTest::mouseClick(w.cbACTIVE, Qt::LeftButton);
    // Received data is counted as the event loop runs; the log is printed on a timeout because it
    // tells why the stream stopped short.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.TotalRecieveCount >= payload.size(); }, 15000))
        << w.TotalRecieveCount << LogLines().join(u'\n').toStdString();
    w.UpdateStatus();
    EXPECT_TRUE(w.mStatus->toPlainText().contains(QStringLiteral("NTRIP Client ACTIVE /MOUNT")))
        << w.mStatus->toPlainText().toStdString();
    // Remembered while the capture is running, because the file is opened again after the stop.
    const QString file = w.CurrentFilename;
    QTest::mouseClick(w.cbACTIVE, Qt::LeftButton);
    // Received data passes through a queue before it is in the file, so comparing before the queue
    // is empty could find the file too short.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QueueUsed() == 0; }, 5000));
    // A plain comparison inside EXPECT_TRUE keeps a failure from printing 400 KiB of binary data;
    // the size is shown instead.
    EXPECT_TRUE(ReadFile(file) == payload) << ReadFile(file).size() << " bytes in the file";
    w.UpdateStatus();
    EXPECT_TRUE(w.mStatus->toPlainText().contains(QStringLiteral("NTRIP Client inactive /MOUNT")));
    EXPECT_EQ(Count(QStringLiteral("Start NTRIP Client")), 1);
    EXPECT_EQ(LogLines().filter(QStringLiteral("?NTRIP Client")).size(), 0) << "a stop is no failure";
}

TEST_F(Window, NtripMode_WatchdogRestartsASilentCaster) {
    // The connection succeeds, so what the window meets is silence and not a refused connect. With
    // "-t 1" the watchdog acts after about a second.
    QTcpServer caster; // takes the request and never answers
    ASSERT_TRUE(caster.listen(QHostAddress::LocalHost, 0));
    TfVantrel& w = Start(
        {"-ntrip", "-i", "127.0.0.1", "-p", QString::number(caster.serverPort()), "--mountpoint", "M", "-t", "1"});
    QTest::mouseClick(w.cbACTIVE, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.RestartCount >= 1; }, 15000));
    // One start line is expected even though a restart has taken place, together with a link that
    // is active again.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return Count(QStringLiteral("Start NTRIP Client")) == 1 && w.Station().Link().Active(); }, 15000))
        << "the restart connects again";
    // Compared with the counter and not with 1, because the caster stays silent and further
    // restarts may happen during the wait.
    EXPECT_EQ(LogLines().filter(QStringLiteral("? Socket unresponsive for ")).size(), w.RestartCount);
}

TEST_F(Window, NtripFields_ShowOnlyForTheirTypeAndAreKeptPerSiteInAFileOnlyItsOwnerReads) {
    TfVantrel& w = Start({"-s", "abcd", "--mountpoint", "RTCM3"});
    ASSERT_EQ(w.cbType->currentIndex(), 0);
    // isVisibleTo() asks whether a field would show if the window did, so the test does not depend
    // on the window being on screen.
    for (QWidget* field : NtripFields(w))
        EXPECT_FALSE(field->isVisibleTo(&w)) << field->toolTip().toStdString();

    // The index is set from code and the handler is then called directly; the two together stand
    // for a user's choice.
    w.cbType->setCurrentIndex(2);
    w.cbTypeChange();
    EXPECT_TRUE(w.eIP->isVisibleTo(&w)) << "the caster's address";
    for (QWidget* field : NtripFields(w)) {
        EXPECT_TRUE(field->isVisibleTo(&w)) << field->toolTip().toStdString();
        // Inside the window and clear of the controls around them, also at the smallest size.
        EXPECT_FALSE(field->geometry().intersects(w.btExit->geometry()));
        EXPECT_FALSE(field->geometry().intersects(w.Progress->geometry()));
        EXPECT_FALSE(field->geometry().intersects(w.cbACTIVE->geometry()));
    }
    EXPECT_EQ(w.eNtripPassword->echoMode(), QLineEdit::Password);
    w.UpdateStatus();
    EXPECT_TRUE(w.mStatus->toPlainText().contains(QStringLiteral("Socket NTRIP Client inactive /RTCM3, received")))
        << "the mountpoint the next start asks for";
    w.eNtripUser->setText(QStringLiteral("ann"));
    w.eNtripPassword->setText(QStringLiteral("s3cret"));
    w.cbNtripVersion->setCurrentText(QStringLiteral("1"));
    w.eTlsCaFile->setText(QStringLiteral("/etc/ca.pem"));
    // Saving and the arrival of the settings in the file are separate steps, so the file is read
    // only after SettingsLanded() has confirmed the second.
    w.SaveForm();
    ASSERT_TRUE(SettingsLanded());
    const TIniFile ini(iniPath);
    // The connection type is stored as its index in the list, here 2 for the NTRIP client.
    EXPECT_EQ(ini.ReadString(QStringLiteral("Vantrel_abcd"), QStringLiteral("Server"), QString()), QStringLiteral("2"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Vantrel_abcd"), QStringLiteral("NtripPassword"), QString()),
              QStringLiteral("s3cret"));
    // The owner's bits are masked out, along with the User bits by which Qt reports the current
    // user's access. Whatever remains would be a right for the group or for others.
    EXPECT_EQ(QFile::permissions(iniPath) &
                  ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
              QFile::Permissions())
        << "no one but the owner reads the password";

    // Another site has none of them; the first has them back, type included.
    w.eStationName->setText(QStringLiteral("efgh"));
    // Nothing is stored for this site, so the fields must be emptied and not keep the values of
    // the site before; the version goes back to 2.
    w.btLoadSiteClick();
    EXPECT_EQ(w.eMountpoint->text(), QString());
    EXPECT_EQ(w.eNtripPassword->text(), QString());
    EXPECT_EQ(w.cbNtripVersion->currentText(), QStringLiteral("2"));
    w.eStationName->setText(QStringLiteral("abcd"));
    w.btLoadSiteClick();
    EXPECT_EQ(w.cbType->currentIndex(), 2);
    EXPECT_EQ(w.eMountpoint->text(), QStringLiteral("RTCM3"));
    EXPECT_EQ(w.eNtripUser->text(), QStringLiteral("ann"));
    EXPECT_EQ(w.eNtripPassword->text(), QStringLiteral("s3cret"));
    EXPECT_EQ(w.cbNtripVersion->currentText(), QStringLiteral("1"));
    EXPECT_EQ(w.eTlsCaFile->text(), QStringLiteral("/etc/ca.pem"));
    // Goes through the log after typing, saving and loading, the steps at which the password could
    // have slipped into a message.
    for (const QString& line : LogLines())
        EXPECT_FALSE(line.contains(QStringLiteral("s3cret"))) << line.toStdString();

    // Back to the TCP client: the fields go.
    w.cbType->setCurrentIndex(0);
    w.cbTypeChange();
    for (QWidget* field : NtripFields(w))
        EXPECT_FALSE(field->isVisibleTo(&w));
}

TEST_F(Window, NtripFields_StayClearOfEachOtherAtTheSmallestWindow) {
    TfVantrel& w = Start({"-ntrip"});
    // The smallest size is where fields are most likely to be pushed into each other. The resize
    // may take effect later, so it is waited for.
    w.resize(w.minimumSize());
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.size() == w.minimumSize(); }, 5000));
    const QList<QWidget*> fields = NtripFields(w);
    for (qsizetype i = 0; i < fields.size(); ++i) {
        // A field squeezed to no width could pass the overlap checks without being usable, so the
        // width is checked first.
        EXPECT_GT(fields[i]->width(), 0);
        EXPECT_FALSE(fields[i]->geometry().intersects(w.btExit->geometry())) << i;
        // Starting at i + 1 compares each pair once and never a field with itself; five fields
        // give ten pairs.
        for (qsizetype j = i + 1; j < fields.size(); ++j)
            EXPECT_FALSE(fields[i]->geometry().intersects(fields[j]->geometry())) << i << " " << j;
    }
}

// A settings file from before, readable by everyone, becomes its owner's alone once it holds a password; until
// then its permissions are left as they were.
TEST_F(Window, NtripPassword_TakesTheSettingsFileFromOthersOnceStored) {
    TfVantrel& w = Start({"-s", "abcd", "-ntrip"});
    w.SaveForm();
    ASSERT_TRUE(SettingsLanded());
    // Corresponds to mode 0644: the owner reads and writes, the group and all others read.
    const QFile::Permissions open = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    ASSERT_TRUE(QFile::setPermissions(iniPath, open));
    // Saved again with the password still empty, to show that saving by itself does not narrow the
    // permissions.
    w.SaveForm();
    ASSERT_TRUE(SettingsLanded());
    EXPECT_EQ(QFile::permissions(iniPath) & (QFile::ReadGroup | QFile::ReadOther),
              QFile::ReadGroup | QFile::ReadOther)
        << "no password stored: the file keeps its permissions";
    w.eNtripPassword->setText(QStringLiteral("s3cret"));
    w.SaveForm();
    ASSERT_TRUE(SettingsLanded());
    EXPECT_EQ(QFile::permissions(iniPath) & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup |
                                             QFile::WriteOther),
              QFile::Permissions());
    // Taking rights from others must not lock the owner out of the settings.
    EXPECT_TRUE(QFile::permissions(iniPath) & QFile::ReadOwner);
}

TEST_F(Window, TypeChange_FromNtripToTcpClientClosesTheCasterConnection) {
    const QByteArray payload = Pattern(64 * 1024, 12);
    NtripCaster caster(NtripCaster::TAnswer::PlainStream, payload);
    TfVantrel& w = Start({"-ntrip", "-i", "127.0.0.1", "-p", QString::number(caster.Port()), "--mountpoint", "M",
                          "-d", capture, "-s", "abcd"});
    QTest::mouseClick(w.cbACTIVE, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.TotalRecieveCount >= payload.size(); }, 15000));
    // The active box is not clicked off first: changing the type has to end the running connection
    // by itself.
    w.cbType->setCurrentIndex(0);
    w.cbTypeChange();
    // Checked without waiting, so the link must already be inactive when the handler returns.
    EXPECT_FALSE(w.Station().Link().Active());
    EXPECT_EQ(Count(QStringLiteral("Disconnect NTRIP Client...")), 1);
    // The caster learns of the end through its own socket events, hence the wait. A connection
    // object that is gone counts the same as one that is no longer connected.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return !caster.LastConnection() || caster.LastConnection()->state() != QAbstractSocket::ConnectedState; },
        5000))
        << "the caster sees the connection end";
    // Stopping must neither clear the count nor add to it.
    EXPECT_EQ(w.TotalRecieveCount, payload.size());
}

namespace {

// Blanks at both ends, both quotes, a backslash, '#', '=', '$' and UTF-8: what an environment file changes.
const QByteArray AwkwardPassword = "  pa$$ \"w\\ord' #=\xc3\xa4\xe2\x82\xac ";

// The assertions here leave only this helper; a test that calls it carries on after a failure.
void WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

} // namespace

// The password file, the credential, the environment and the typed password, first before last; whichever is
// used reaches the caster byte for byte.
TEST_F(Window, NtripPassword_ComesFromTheFileTheCredentialTheEnvironmentOrTheSettingsInThatOrder) {
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    const QString file = outside.filePath(QStringLiteral("kx9.password"));
    const QString credentials = outside.filePath(QStringLiteral("credentials"));
    ASSERT_TRUE(QDir().mkpath(credentials));
    // A fatal assertion returns from the test early, and the guard still clears both variables
    // then, so a later test does not inherit them.
    const auto restore = qScopeGuard([] {
        qunsetenv("VANTREL_NTRIP_PASSWORD");
        qunsetenv("CREDENTIALS_DIRECTORY");
    });
    // Each row drops the strongest source of the row before. The word in front of the password
    // names its source, so a wrong choice shows in what was sent.
    const struct {
        bool file, credential, environment;
        QByteArray sent;
    } cases[] = {
        {true, true, true, "file" + AwkwardPassword},
        {false, true, true, "credential" + AwkwardPassword},
        {false, false, true, "environment" + AwkwardPassword},
        {false, false, false, "typed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent.toStdString());
        // Written for every row but named on the command line only in the first, so a file that
        // merely exists must not be used.
        WriteBytes(file, "file" + AwkwardPassword + "\n");
        // A credential left from the row before would win over the environment, so it is removed
        // before each round.
        QFile::remove(credentials + QStringLiteral("/ntrip-password"));
        if (c.credential)
            WriteBytes(credentials + QStringLiteral("/ntrip-password"), "credential" + AwkwardPassword + "\r\n");
        // Set before Start(), since starting the window takes the password variable out of the
        // environment; that is also why it is set again for each row.
        qputenv("CREDENTIALS_DIRECTORY", credentials.toLocal8Bit());
        if (c.environment)
            qputenv("VANTREL_NTRIP_PASSWORD", "environment" + AwkwardPassword);
        else
            qunsetenv("VANTREL_NTRIP_PASSWORD");
        NtripCaster caster(NtripCaster::TAnswer::ChunkedStream, Pattern(1000, 3));
        ASSERT_TRUE(caster.Listening());
        // The site name is "pw" and the first two letters of the source, such as "pwfi" or "pwcr".
        // Each row thereby has its own settings and none loaded from another.
        QStringList args = {"-s", "pw" + QString::fromLatin1(c.sent.left(2)), "-ntrip", "-i", "127.0.0.1", "-p",
                            QString::number(caster.Port()), "--mountpoint", "M", "--ntrip-user", "ann"};
        if (c.file)
            args << "--ntrip-password-file" << file;
        TfVantrel& w = Start(args);
        // A password is typed in every row, so the three outside sources must each win over it;
        // the last row has nothing else.
        w.eNtripPassword->setText(QStringLiteral("typed"));
        EXPECT_FALSE(qEnvironmentVariableIsSet("VANTREL_NTRIP_PASSWORD")) << "taken out of the environment";
        QTest::mouseClick(w.cbACTIVE, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return caster.Requests().size() >= 1; }, 15000))
            << LogLines().join(u'\n').toStdString();
        // Basic authentication sends user, colon and password in Base64. Including the line end in
        // the match makes sure that nothing follows the expected password, such as the file's own
        // line end.
        EXPECT_TRUE(caster.Requests().value(0).contains("Authorization: Basic " + ("ann:" + c.sent).toBase64() +
                                                        "\r\n"))
            << caster.Requests().value(0).toStdString();
        QTest::mouseClick(w.cbACTIVE, Qt::LeftButton);
        // This piece occurs in the three outside passwords, so any of them appearing in the log
        // would be found.
        for (const QString& line : LogLines())
            EXPECT_FALSE(line.contains(QStringLiteral("pa$$"))) << line.toStdString();
        // Ends this window before the next Start(); the reference w must not be used after it.
        window.reset();
    }
}

// Only the path is stored; the next start reads the file again from it.
TEST_F(Window, NtripPasswordFile_IsStoredAsItsPathNeverThePassword) {
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    const QString file = outside.filePath(QStringLiteral("kx9.password"));
    WriteBytes(file, AwkwardPassword + "\n");
    TfVantrel& w = Start({"-s", "abcd", "-ntrip", "--ntrip-password-file", file});
    // The password in use is taken from the file without its line end, while the visible field
    // stays empty.
    EXPECT_EQ(w.StationInputs().ntripPassword.toUtf8(), AwkwardPassword);
    EXPECT_EQ(w.eNtripPassword->text(), QString()) << "never shown, so never saved";
    w.SaveForm();
    ASSERT_TRUE(SettingsLanded());
    const TIniFile ini(iniPath);
    EXPECT_EQ(ini.ReadString(QStringLiteral("Vantrel_abcd"), QStringLiteral("NtripPasswordFile"), QString()), file);
    EXPECT_EQ(ini.ReadString(QStringLiteral("Vantrel_abcd"), QStringLiteral("NtripPassword"), QString()), QString());
    EXPECT_FALSE(ReadFile(iniPath).contains("pa$$")) << ReadFile(iniPath).toStdString();
    // The first window has to be gone before the second start, which then depends on what the
    // settings file holds.
    window.reset();

    WriteBytes(file, "changed\n");
    // No password file is named this time, so its path can come only from the settings of site
    // abcd.
    TfVantrel& again = Start({"-s", "abcd"});
    EXPECT_EQ(again.StationInputs().ntripPassword, QStringLiteral("changed"));
}

// A file that gives no password is refused by name, its content unsaid, and the password in use stays.
TEST_F(Window, NtripPasswordFile_ThatGivesNoPasswordIsRefusedByName) {
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    const QString missing = outside.filePath(QStringLiteral("missing.password"));
    const QString empty = outside.filePath(QStringLiteral("empty.password"));
    // A lone line end is a file with content but no password.
    WriteBytes(empty, "\n");
    const struct {
        QString path;
        QString why;
    } cases[] = {
        {missing, QStringLiteral("cannot be read: No such file or directory")},
        {empty, QStringLiteral("holds no password")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        TfVantrel& w = Start({"-s", "abcd", "-ntrip", "--ntrip-password-file", c.path});
        // The whole message is compared: it names the option, the path, the reason and the setting
        // that stays as it was.
        EXPECT_EQ(Count(QStringLiteral("?Command line refuses --ntrip-password-file '") + c.path +
                        QStringLiteral("' (password file ") + c.path + QLatin1Char(' ') + c.why +
                        QStringLiteral("); NtripPasswordFile stays unset")),
                  1)
            << LogLines().join(u'\n').toStdString();
        // With the file refused, the typed password is the one the station gets, so a wrong path
        // does not block a connection.
        w.eNtripPassword->setText(QStringLiteral("typed"));
        EXPECT_EQ(w.StationInputs().ntripPassword, QStringLiteral("typed"));
        w.SaveForm();
        ASSERT_TRUE(SettingsLanded());
        EXPECT_FALSE(ReadFile(iniPath).contains("NtripPasswordFile")) << "nothing refused is stored";
        window.reset();
    }
}
