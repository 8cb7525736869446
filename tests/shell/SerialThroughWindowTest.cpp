/*
 * Drives the serial port mode through the window, from the command line and the fields to the
 * captured file and the saved settings. The capture test joins the program to one end of a
 * pseudo-terminal pair, sends bytes into it and compares the file written with what was sent. The
 * other tests need no port: they check the visibility, layout, focus order and per-site storage of
 * the serial fields, and the refusal of bad values. Saving and file writing finish later than the
 * call that starts them, so the tests wait before they read a file.
 */
#include "TLink.h"
#include "WindowFixture.h"

#include <QComboBox>
#include <QProgressBar>

#include "TIniFile.h"
#include "support/PtyPair.h"

namespace {

// The order is that of the tab chain; the focus check below compares each entry with the next one,
// so a new field has to go in at its place.
QList<QWidget*> SerialFields(TfVantrel& w) {
    return {w.eSerialDevice, w.eSerialBaud, w.eSerialFraming, w.cbSerialFlow, w.eSerialOnOpen};
}

} // namespace

TEST_F(Window, SerialMode_CapturesWhatThePortSendsAndThePanelNamesTheDevice) {
    // The pair is made with socat, so a machine without it skips the test instead of failing it.
    if (!PtyPair::Available())
        GTEST_SKIP() << "socat is not installed (packages.txt)";
    PtyPair pair(home.path());
    ASSERT_TRUE(pair.Start());
    TfVantrel& w = Start({"-serial", "--device", pair.A, "-d", capture, "-s", "abcd"});
    ASSERT_EQ(w.cbType->currentIndex(), 3);
    EXPECT_EQ(w.cbType->currentText(), QStringLiteral("Serial Port"));
    QTest::mouseClick(w.cbACTIVE, Qt::LeftButton);
    ASSERT_TRUE(w.Station().Link().Active()) << LogLines().join(u'\n').toStdString();
    const QByteArray bytes("$GNGGA,120000.00,,,,,0,00,99.99,,,,,,*56\r\n");
    ASSERT_TRUE(pair.Write(bytes));
    // Waits on the received count, as the bytes arrive through the event loop some time after the
    // write.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.TotalRecieveCount >= bytes.size(); }, 15000));
    w.UpdateStatus();
    EXPECT_TRUE(w.mStatus->toPlainText().contains(QStringLiteral("Serial Port ACTIVE ") + pair.A))
        << w.mStatus->toPlainText().toStdString();
    // The name is taken while the capture is still running, so the check after the close reads the
    // file that received the bytes.
    const QString file = w.CurrentFilename;
    QTest::mouseClick(w.cbACTIVE, Qt::LeftButton);
    // Closing the link does not mean the data is on disk; the queue has to drain first or the
    // comparison could see a short file.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QueueUsed() == 0; }, 5000));
    EXPECT_TRUE(ReadFile(file) == bytes);
    w.UpdateStatus();
    EXPECT_TRUE(w.mStatus->toPlainText().contains(QStringLiteral("Serial Port inactive")));
    EXPECT_EQ(Count(QStringLiteral("Start Serial Port")), 1);
    EXPECT_EQ(Count(QStringLiteral("Close Serial Port")), 1);
}

TEST_F(Window, SerialFields_ShowOnlyForTheirTypeInTabOrderAndAreKeptPerSite) {
    TfVantrel& w = Start({"-s", "abcd", "--device", "/dev/ttyACM0", "--baud", "9600", "--framing", "7e2", "--flow",
                          "rtscts", "--on-open", "/etc/f9p.ubx"});
    ASSERT_EQ(w.cbType->currentIndex(), 0);
    // isVisibleTo asks whether the field would show if the window did, so the answer does not
    // depend on the window being on screen.
    for (QWidget* field : SerialFields(w))
        EXPECT_FALSE(field->isVisibleTo(&w)) << field->toolTip().toStdString();

    w.cbType->setCurrentIndex(3);
    // The test runs the change handler itself, because Qt does not emit a combo box's activated
    // signal for an index set by code.
    w.cbTypeChange();
    EXPECT_FALSE(w.eIP->isVisibleTo(&w)) << "no address for a port of this machine";
    const QList<QWidget*> fields = SerialFields(w);
    for (qsizetype i = 0; i < fields.size(); ++i) {
        EXPECT_TRUE(fields[i]->isVisibleTo(&w)) << i;
        EXPECT_GT(fields[i]->width(), 0) << i;
        EXPECT_FALSE(fields[i]->geometry().intersects(w.btExit->geometry())) << i;
        EXPECT_FALSE(fields[i]->geometry().intersects(w.Progress->geometry())) << i;
        EXPECT_FALSE(fields[i]->geometry().intersects(w.cbACTIVE->geometry())) << i;
        // Starting at i + 1 compares each pair once, which is 10 pairs for the five fields.
        for (qsizetype j = i + 1; j < fields.size(); ++j)
            EXPECT_FALSE(fields[i]->geometry().intersects(fields[j]->geometry())) << i << " " << j;
    }
    // Tab goes through them in order, after the NTRIP fields (hidden here) and before the GPS offset.
    EXPECT_EQ(w.eTlsCaFile->nextInFocusChain(), w.eSerialDevice);
    for (qsizetype i = 1; i < fields.size(); ++i)
        EXPECT_EQ(fields[i - 1]->nextInFocusChain(), fields[i]) << i;
    EXPECT_EQ(w.eSerialOnOpen->nextInFocusChain(), w.eGPSTimeOffset);
    w.UpdateStatus();
    EXPECT_TRUE(w.mStatus->toPlainText().contains(QStringLiteral("Serial Port inactive")))
        << w.mStatus->toPlainText().toStdString();

    EXPECT_EQ(w.eSerialFraming->text(), QStringLiteral("7E2"));
    w.SaveForm();
    // The ini file is opened only after the save has landed; before that it could still hold the
    // older values.
    ASSERT_TRUE(SettingsLanded());
    const TIniFile ini(iniPath);
    const QString section = QStringLiteral("Vantrel_abcd");
    // The type is stored as its index in the combo box, 3 for the serial port.
    EXPECT_EQ(ini.ReadString(section, QStringLiteral("Server"), QString()), QStringLiteral("3"));
    EXPECT_EQ(ini.ReadString(section, QStringLiteral("SerialDevice"), QString()), QStringLiteral("/dev/ttyACM0"));
    EXPECT_EQ(ini.ReadString(section, QStringLiteral("SerialBaud"), QString()), QStringLiteral("9600"));
    EXPECT_EQ(ini.ReadString(section, QStringLiteral("SerialFraming"), QString()), QStringLiteral("7E2"));
    EXPECT_EQ(ini.ReadString(section, QStringLiteral("SerialFlow"), QString()), QStringLiteral("rtscts"));
    EXPECT_EQ(ini.ReadString(section, QStringLiteral("SerialOnOpen"), QString()), QStringLiteral("/etc/f9p.ubx"));

    // Another site has the defaults; the first has its own back, type included.
    w.eStationName->setText(QStringLiteral("efgh"));
    // Nothing was saved for efgh, so what was entered for abcd must not linger in the fields.
    w.btLoadSiteClick();
    EXPECT_EQ(w.eSerialDevice->text(), QString());
    EXPECT_EQ(w.eSerialBaud->text(), QStringLiteral("115200"));
    EXPECT_EQ(w.eSerialFraming->text(), QStringLiteral("8N1"));
    EXPECT_EQ(w.cbSerialFlow->currentText(), QStringLiteral("none"));
    EXPECT_EQ(w.eSerialOnOpen->text(), QString());
    w.eStationName->setText(QStringLiteral("abcd"));
    w.btLoadSiteClick();
    // The type goes back to 3 from the stored Server value, along with the fields that belong to
    // it.
    EXPECT_EQ(w.cbType->currentIndex(), 3);
    EXPECT_EQ(w.eSerialDevice->text(), QStringLiteral("/dev/ttyACM0"));
    EXPECT_EQ(w.eSerialBaud->text(), QStringLiteral("9600"));
    EXPECT_EQ(w.cbSerialFlow->currentText(), QStringLiteral("rtscts"));

    w.cbType->setCurrentIndex(0);
    w.cbTypeChange();
    for (QWidget* field : SerialFields(w))
        EXPECT_FALSE(field->isVisibleTo(&w));
}

TEST_F(Window, SerialValues_BadOnesAreRefusedByName) {
    // Each value is refused by itself and its setting stays at the default, with one log line that
    // names the option and the value.
    TfVantrel& w = Start({"--baud", "12345", "--framing", "9N1", "--flow", "hardware"});
    for (const char* refused : {"?Command line refuses --baud '12345'", "?Command line refuses --framing '9N1'",
                                "?Command line refuses --flow 'hardware'"})
        EXPECT_EQ(LogLines().filter(QString::fromLatin1(refused)).size(), 1) << refused << "\n"
                                                                             << LogLines().join(u'\n').toStdString();
    EXPECT_EQ(w.eSerialBaud->text(), QStringLiteral("115200"));
    EXPECT_EQ(w.eSerialFraming->text(), QStringLiteral("8N1"));
    EXPECT_EQ(w.cbSerialFlow->currentText(), QStringLiteral("none"));

    // Typed into the window: the value goes back to the one taken before.
    w.eSerialBaud->setFocus();
    // Selecting the old text makes the typed digits replace it; otherwise they would be added to
    // 115200.
    w.eSerialBaud->selectAll();
    QTest::keyClicks(w.eSerialBaud, QStringLiteral("300000"));
    // Return ends the edit and brings on the check. The value restored is 115200, as the 12345 of
    // the command line was never taken.
    QTest::keyClick(w.eSerialBaud, Qt::Key_Return);
    EXPECT_EQ(w.eSerialBaud->text(), QStringLiteral("115200"));
    EXPECT_EQ(LogLines().filter(QStringLiteral("?Window refuses --baud '300000'")).size(), 1);
}
