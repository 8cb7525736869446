/*
 * Checks the content-inspection options as text that is validated and parsed, as controls in the
 * window, as command-line arguments and as keys in the site's section of the ini file. Values from
 * the file, the command line or the keyboard end up in the edits, leave through StationInputs and
 * go back to the file on saving. A refused value is logged and leaves the one before it in place.
 * A second window started on the same ini file sees what the first one saved.
 */
#include "WindowFixture.h"

#include <QGroupBox>
#include <QProgressBar>

#include "ContentOptions.h"
#include "TIniFile.h"

// A check returns an empty string for text it accepts and otherwise a description of what it
// expected. All four accept blank text, because it stands for the default.
TEST(ContentOptionValues, EachCheckTakesWhatItsAccessorReadsAndRefusesTheRest) {
    // Expected types pass if each non-empty item is a number from 1 to 4095, two pairs of hex
    // digits joined by a hyphen, or a sentence name, in either case. Sentence names of five and
    // six characters pass here, three and seven do not. "2-15" fails for its single digit, while
    // the doubled and trailing commas of "1005,,1077," are skipped.
    const struct {
        QString (*check)(const QString&);
        const char* text;
        bool valid;
    } cases[] = {
        {CheckContent, "", true},
        {CheckContent, "on", true},
        {CheckContent, " OFF ", true},
        {CheckContent, "1", false},
        {CheckContent, "no", false},
        {CheckCorruptedAfter, "", true},
        {CheckCorruptedAfter, "0", true},
        {CheckCorruptedAfter, "12.5", true},
        {CheckCorruptedAfter, "1000000", true},
        {CheckCorruptedAfter, "1000001", false},
        {CheckCorruptedAfter, "-1", false},
        {CheckCorruptedAfter, "inf", false},
        {CheckCorruptedAfter, "nan", false},
        {CheckCorruptedAfter, "60s", false},
        {CheckArpTolerance, "", true},
        {CheckArpTolerance, "0.05", true},
        {CheckArpTolerance, "0", false},
        {CheckArpTolerance, "-0.5", false},
        {CheckArpTolerance, "inf", false},
        {CheckArpTolerance, "1m", false},
        {CheckExpectTypes, "", true},
        {CheckExpectTypes, "1005,1077,1087,1230", true},
        {CheckExpectTypes, " 1 , 4095 ", true},
        {CheckExpectTypes, "1005,,1077,", true},
        {CheckExpectTypes, "02-15,0a-ff,01-07", true},
        {CheckExpectTypes, "GNGGA,gprmc,PUBX04", true},
        {CheckExpectTypes, "0", false},
        {CheckExpectTypes, "4096", false},
        {CheckExpectTypes, "10050", false},
        {CheckExpectTypes, "-5", false},
        {CheckExpectTypes, "2-15", false},
        {CheckExpectTypes, "02-1G", false},
        {CheckExpectTypes, "02:15", false},
        {CheckExpectTypes, "GGA", false},
        {CheckExpectTypes, "GNGGAXX", false},
        {CheckExpectTypes, "GN GGA", false},
        {CheckExpectTypes, "1005;1077", false},
        {CheckExpectTypes, "1005,$GNGGA", false},
    };
    for (const auto& c : cases) {
        const QString expected = c.check(QString::fromUtf8(c.text));
        EXPECT_EQ(expected.isEmpty(), c.valid) << c.text << ": " << expected.toStdString();
    }

    // The accessors trim, ignore case and return types in upper case: "1005, 02-0a ,gngga" gives
    // three items and " , " gives none. They do not report bad text: "-3" seconds simply reads as
    // 60 and "0" metres as 1, so code that must tell the user needs the check functions.
    const struct {
        const char* content;
        const char* corruptedAfter;
        const char* arpTolerance;
        const char* expectTypes;
        bool enabled;
        double seconds;
        double metres;
        QStringList types;
    } reads[] = {
        {"", "", "", "", true, 60, 1, {}},
        {"on", "0", "0.25", "1005, 02-0a ,gngga", true, 0, 0.25, {"1005", "02-0A", "GNGGA"}},
        {"off", "90", "2", " , ", false, 90, 2, {}},
        {"Off", "-3", "0", "1230", false, 60, 1, {"1230"}}, // refused values read as their defaults
    };
    for (const auto& r : reads) {
        SCOPED_TRACE(r.expectTypes);
        TContentOptions options;
        options.content = QString::fromUtf8(r.content);
        options.corruptedAfter = QString::fromUtf8(r.corruptedAfter);
        options.arpTolerance = QString::fromUtf8(r.arpTolerance);
        options.expectTypes = QString::fromUtf8(r.expectTypes);
        EXPECT_EQ(options.Enabled(), r.enabled);
        EXPECT_DOUBLE_EQ(options.CorruptedAfterSeconds(), r.seconds);
        EXPECT_DOUBLE_EQ(options.ArpToleranceM(), r.metres);
        EXPECT_EQ(options.ExpectTypes(), r.types);
    }
}

TEST_F(Window, ContentGroup_HoldsItsControlsBesideTheLogAndTheEditsFollowTheBox) {
    TfVantrel& w = Create();
    ASSERT_NE(w.gbContent, nullptr);
    EXPECT_EQ(w.gbContent->title(), QStringLiteral("Content"));
    EXPECT_EQ(w.cbContent->text(), QStringLiteral("Inspect content"));
    const struct {
        QLabel* label;
        QLineEdit* edit;
        const char* text;
    } fields[] = {{w.lCorruptedAfter, w.eCorruptedAfter, "Corrupted after (s)"},
                  {w.lArpTolerance, w.eArpTolerance, "ARP tolerance (m)"},
                  {w.lExpectTypes, w.eExpectTypes, "Expected types"}};
    for (const auto& f : fields) {
        EXPECT_EQ(f.label->text(), QString::fromUtf8(f.text));
        EXPECT_EQ(f.label->buddy(), f.edit);
        EXPECT_FALSE(f.edit->toolTip().isEmpty()) << f.text;
        // The edit's own geometry is relative to its parent, so its corner is mapped to the
        // central widget before it is compared with the group's rectangle. Only the top left
        // corner is tested.
        EXPECT_TRUE(w.gbContent->geometry().contains(f.edit->mapTo(w.centralWidget(), QPoint(0, 0)))) << f.text;
    }
    EXPECT_FALSE(w.cbContent->toolTip().isEmpty());
    // In the left column, clear of the log and the buttons above it, inside the window as designed.
    const QRect group = w.gbContent->geometry();
    for (QWidget* other : {static_cast<QWidget*>(w.mLog), static_cast<QWidget*>(w.btQSlot),
                           static_cast<QWidget*>(w.cbLogFile), static_cast<QWidget*>(w.cbXLog)})
        EXPECT_FALSE(group.intersects(other->geometry())) << other->metaObject()->className();
    EXPECT_LE(group.bottom(), w.mLog->geometry().bottom());
    EXPECT_GE(group.left(), 0);

    EXPECT_TRUE(w.cbContent->isChecked()) << "on by default";
    for (const auto& f : fields)
        EXPECT_TRUE(f.edit->isEnabled()) << f.text;
    w.cbContent->setChecked(false);
    // The labels have to follow the box too. Disabling only blocks typing: the values stay in the
    // edits and can still be read through StationInputs.
    for (const auto& f : fields) {
        EXPECT_FALSE(f.edit->isEnabled()) << f.text;
        EXPECT_FALSE(f.label->isEnabled()) << f.text;
    }
    EXPECT_FALSE(w.StationInputs().content.Enabled());
    w.cbContent->setChecked(true);
    for (const auto& f : fields)
        EXPECT_TRUE(f.edit->isEnabled()) << f.text;
}

TEST_F(Window, ContentGroup_ComesAfterTheCaptureSettingsInTheTabOrder) {
    TfVantrel& w = Create();
    QList<QWidget*> chain;
    // The focus chain is a ring that also holds widgets Tab never stops at, so those are passed
    // over and the walk ends by count, as there is no last widget to reach. The fifth entry shows
    // that nothing else comes between the group and Exit.
    for (QWidget* at = w.cbACTIVE->nextInFocusChain(); chain.size() < 5; at = at->nextInFocusChain())
        if (at->focusPolicy() & Qt::TabFocus)
            chain << at;
    // The progress bar takes no focus: Tab goes on to Exit.
    EXPECT_EQ(chain, (QList<QWidget*>{w.cbContent, w.eCorruptedAfter, w.eArpTolerance, w.eExpectTypes, w.btExit}));
}

TEST_F(Window, ContentGroup_TypedValuesAreTheSitesAndComeBackAtTheNextStart) {
    TfVantrel& w = Start({"-s", "abcd"});
    EXPECT_EQ(w.eCorruptedAfter->text(), QStringLiteral("60"));
    EXPECT_EQ(w.eArpTolerance->text(), QStringLiteral("1"));
    EXPECT_EQ(w.eExpectTypes->text(), QString());
    const struct {
        QLineEdit* edit;
        const char* typed;
    } typing[] = {{w.eCorruptedAfter, "0"}, {w.eArpTolerance, "0.3"}, {w.eExpectTypes, "1005,1077,02-15"}};
    for (const auto& t : typing) {
        t.edit->setFocus();
        // Selecting everything makes the keys replace the old text; without it "0" would be added
        // to "60". Return then ends the edit, the point at which a value is taken or refused.
        t.edit->selectAll();
        QTest::keyClicks(t.edit, QString::fromUtf8(t.typed));
        QTest::keyClick(t.edit, Qt::Key_Return);
        EXPECT_EQ(t.edit->text(), QString::fromUtf8(t.typed));
    }
    QTest::mouseClick(w.cbContent, Qt::LeftButton);
    ASSERT_FALSE(w.cbContent->isChecked());
    // Switching inspection off must not reset the other three. Zero seconds is a real setting, not
    // an absent one, so it has to come back as 0 and not as 60.
    const TContentOptions in = w.StationInputs().content;
    EXPECT_FALSE(in.Enabled());
    EXPECT_DOUBLE_EQ(in.CorruptedAfterSeconds(), 0);
    EXPECT_DOUBLE_EQ(in.ArpToleranceM(), 0.3);
    EXPECT_EQ(in.ExpectTypes(), (QStringList{"1005", "1077", "02-15"}));
    EXPECT_TRUE(LogLines().filter(QStringLiteral("refuses")).isEmpty());

    window.reset(); // closing saves
    const TIniFile ini(iniPath);
    const QString section = QStringLiteral("Vantrel_abcd");
    EXPECT_EQ(ini.ReadString(section, QStringLiteral("Content"), QString()), QStringLiteral("off"));
    EXPECT_EQ(ini.ReadString(section, QStringLiteral("CorruptedAfter"), QString()), QStringLiteral("0"));
    EXPECT_EQ(ini.ReadString(section, QStringLiteral("ArpTolerance"), QString()), QStringLiteral("0.3"));
    EXPECT_EQ(ini.ReadString(section, QStringLiteral("ExpectTypes"), QString()), QStringLiteral("1005,1077,02-15"));

    // No site is named this time, so abcd itself must come back from the file along with its
    // values.
    TfVantrel& next = Start();
    EXPECT_EQ(next.eStationName->text(), QStringLiteral("abcd"));
    EXPECT_FALSE(next.cbContent->isChecked());
    EXPECT_FALSE(next.eExpectTypes->isEnabled());
    EXPECT_EQ(next.eCorruptedAfter->text(), QStringLiteral("0"));
    EXPECT_EQ(next.eArpTolerance->text(), QStringLiteral("0.3"));
    EXPECT_EQ(next.eExpectTypes->text(), QStringLiteral("1005,1077,02-15"));

    // Another site has its own: the defaults.
    next.eStationName->setText(QStringLiteral("efgh"));
    // Loading has to replace all of abcd's values, the unchecked box included, or they would show
    // as efgh's.
    next.btLoadSiteClick();
    EXPECT_TRUE(next.cbContent->isChecked());
    EXPECT_EQ(next.eCorruptedAfter->text(), QStringLiteral("60"));
    EXPECT_EQ(next.eExpectTypes->text(), QString());
}

TEST_F(Window, ContentGroup_ATypedValueItsOptionRefusesGoesBackAndIsNeverStored) {
    // Only ExpectTypes is stored, so the first two messages quote the defaults '60' and '1' as the
    // values that stay, and the third quotes the file's '1005'.
    WriteIni("[Vantrel]\nLastSite=abcd\n[Vantrel_abcd]\nExpectTypes=1005\n");
    TfVantrel& w = Start();
    ASSERT_EQ(w.eExpectTypes->text(), QStringLiteral("1005"));
    const struct {
        QLineEdit* edit;
        const char* key;
        const char* typed;
        const char* said;
    } cases[] = {
        {w.eCorruptedAfter, "CorruptedAfter", "soon",
         "?Window refuses --corrupted-after 'soon' (a number of seconds up to 1000000, 0 for none); CorruptedAfter "
         "stays '60'"},
        {w.eArpTolerance, "ArpTolerance", "0",
         "?Window refuses --arp-tolerance '0' (a number of metres above 0); ArpTolerance stays "
         "'1'"},
        {w.eExpectTypes, "ExpectTypes", "1005,9999",
         "?Window refuses --expect-types '1005,9999' (a comma-separated list of RTCM 3 message numbers (1-4095), UBX "
         "types as two hex pairs (02-15) or NMEA sentences (GNGGA)); ExpectTypes stays '1005'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const QString before = c.edit->text();
        c.edit->setFocus();
        c.edit->selectAll();
        QTest::keyClicks(c.edit, QString::fromUtf8(c.typed));
        // Saved while the bad value is still in the box: it is not written.
        w.SaveForm();
        // Without a finished save the next check would prove nothing, since a file not yet written
        // also lacks the typed value.
        ASSERT_TRUE(SettingsLanded());
        EXPECT_NE(TIniFile(iniPath).ReadString(QStringLiteral("Vantrel_abcd"), QString::fromUtf8(c.key), QString()),
                  QString::fromUtf8(c.typed))
            << ReadFile(iniPath).toStdString();
        // Return brings the old value back and logs the refusal. The count of 1 also covers the
        // save above, so saving with a bad value in the box must not add a second message.
        QTest::keyClick(c.edit, Qt::Key_Return);
        EXPECT_EQ(c.edit->text(), before);
        EXPECT_EQ(Count(QString::fromUtf8(c.said)), 1) << LogLines().join(u'\n').toStdString();
    }
    // A good value typed after a refused one is taken.
    w.eExpectTypes->setFocus();
    w.eExpectTypes->selectAll();
    QTest::keyClicks(w.eExpectTypes, QStringLiteral("1005,GNGGA"));
    QTest::keyClick(w.eExpectTypes, Qt::Key_Return);
    EXPECT_EQ(w.eExpectTypes->text(), QStringLiteral("1005,GNGGA"));
    EXPECT_EQ(LogLines().filter(QStringLiteral("refuses")).size(), 3);
    window.reset();
    EXPECT_EQ(TIniFile(iniPath).ReadString(QStringLiteral("Vantrel_abcd"), QStringLiteral("ExpectTypes"), QString()),
              QStringLiteral("1005,GNGGA"));
    // Searches the whole file, so the refused text may not turn up under another key or section
    // either.
    EXPECT_FALSE(ReadFile(iniPath).contains("soon"));
}

TEST_F(Window, ContentOptions_AreCheckedFromTheCommandLineAndTheFileAlike) {
    WriteIni("[Vantrel_abcd]\nCorruptedAfter=soon\nArpTolerance=0.5\n[Vantrel]\nLastSite=abcd\n");
    // Options apply in order over the file's values: "off" is taken, then "maybe" is refused and
    // off stays. Tolerance 0 is refused, so the file's 0.5 stays, not the default 1, and 30 fills
    // in for the file's "soon".
    TfVantrel& w = Start({"--content", "off", "--expect-types", "1005,1077", "--arp-tolerance", "0", "--content",
                          "maybe", "--corrupted-after", "30"});
    EXPECT_FALSE(w.cbContent->isChecked());
    EXPECT_EQ(w.eExpectTypes->text(), QStringLiteral("1005,1077"));
    EXPECT_EQ(w.eArpTolerance->text(), QStringLiteral("0.5"));
    EXPECT_EQ(w.eCorruptedAfter->text(), QStringLiteral("30"));
    // The file's bad value is reported even though the command line supplies a good one for the
    // same key.
    EXPECT_EQ(LogLines().filter(QStringLiteral("?Settings: CorruptedAfter=soon")).size(), 1);
    EXPECT_EQ(Count(QStringLiteral(" Command line turns content inspection off")), 1);
    EXPECT_EQ(Count(QStringLiteral(" Command line sets expected types: 1005,1077")), 1);
    EXPECT_EQ(Count(QStringLiteral(" Command line sets corrupted threshold to '30' seconds")), 1);
    EXPECT_EQ(Count(QStringLiteral("?Command line refuses --arp-tolerance '0' (a number of metres above 0); "
                                   "ArpTolerance stays '0.5'")),
              1);
    EXPECT_EQ(Count(QStringLiteral("?Command line refuses --content 'maybe' (on or off); Content stays 'off'")), 1);
    ASSERT_TRUE(SettingsLanded());
    const TIniFile ini(iniPath);
    // Accepted command-line values are stored as the site's own while the window is still open,
    // with no typing needed.
    EXPECT_EQ(ini.ReadString(QStringLiteral("Vantrel_abcd"), QStringLiteral("Content"), QString()),
              QStringLiteral("off"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Vantrel_abcd"), QStringLiteral("CorruptedAfter"), QString()),
              QStringLiteral("30"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Vantrel_abcd"), QStringLiteral("ExpectTypes"), QString()),
              QStringLiteral("1005,1077"));
}
