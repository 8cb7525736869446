/*
 * Checks how the settings a site keeps for itself travel from the ini file and the command line
 * into the window and back. The window tests write a file with WriteIni, start a window on it,
 * look at what it loaded and logged, and often read the file again through SectionLines. After a
 * call of SaveForm, SettingsLanded has to come before that read. A loop that needs several windows
 * ends each round with window.reset(). The tests without a window cover value ranges, the option
 * table and the lock of TIniFile.
 */
#include "WindowFixture.h"

#include "ArchiveOptions.h"
#include "CaptureFlow.h"
#include "TIniFile.h"
#include "uCommandLine.h"
#include "uOptionTable.h"

namespace {
// The lines of one section as the file holds them, without its header.
QStringList SectionLines(const QByteArray& file, const QString& section) {
    // Each header line switches collecting on or off, and the whole header is compared, so
    // "[Vantrel]" does not also match "[Vantrel_abcd]". Case is ignored because a file may hold
    // its section names in capitals. Blank lines are dropped.
    QStringList lines;
    bool inside = false;
    for (const QString& line : QString::fromUtf8(file).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.startsWith(QLatin1Char('[')))
            inside = line.compare(QLatin1Char('[') + section + QLatin1Char(']'), Qt::CaseInsensitive) == 0;
        else if (inside)
            lines << line;
    }
    // A section that is absent gives an empty list, the same as one without keys. A check that a
    // key is missing therefore says little unless another check shows that the section is there.
    return lines;
}
} // namespace

TEST_F(Window, SiteOption_TakesTheNamedSitesOwnHourOptionsAndKeepsTheLastSitesLink) {
    // The last site has all four hour options that must not carry over, while the named site has
    // just MinFreeMB. Whatever else shows up for abcd has leaked from efgh.
    WriteIni("[Vantrel_efgh]\nIP=5.5.5.5\nPort=4444\nOnHourComplete=upload-efgh\nGzip=1\nKeepDays=60\n"
             "HookTimeout=30\n[Vantrel_abcd]\nMinFreeMB=700\n[Vantrel]\nLastSite=efgh\n");
    TfVantrel& w = Start({"-s", "abcd"});
    // The specified keys go on from the last site; the site's own keys come from its own section.
    EXPECT_EQ(w.ePort->text(), QStringLiteral("4444"));
    // An empty string is the unset state of a text option. abcd stores none of these keys, so
    // efgh's 60 days and 30 seconds must have given way to nothing.
    EXPECT_EQ(w.ArchiveOptions.onHourComplete, QString());
    EXPECT_FALSE(w.ArchiveOptions.gzip);
    EXPECT_EQ(w.ArchiveOptions.keepDays, QString());
    EXPECT_EQ(w.ArchiveOptions.hookTimeout, QString());
    EXPECT_EQ(w.ArchiveOptions.minFreeMB, QStringLiteral("700"));
    // Exactly one log line may mention the last site, and it has to name the chosen site too, so
    // that the user can tell whose settings are shown.
    const QStringList said = LogLines().filter(QStringLiteral("last site efgh"));
    ASSERT_EQ(said.size(), 1);
    EXPECT_TRUE(said.first().contains(QStringLiteral("abcd"))) << said.first().toStdString();

    w.SaveForm();
    ASSERT_TRUE(SettingsLanded());
    const QByteArray file = ReadFile(iniPath);
    // The whole section is compared, in order: a save for abcd may not change, move or add a line
    // in efgh.
    EXPECT_EQ(SectionLines(file, QStringLiteral("Vantrel_efgh")),
              (QStringList{"IP=5.5.5.5", "Port=4444", "OnHourComplete=upload-efgh", "Gzip=1", "KeepDays=60",
                           "HookTimeout=30"}));
    // Port came from efgh but is saved under abcd, since the specified keys follow the form.
    // MinFreeMB was abcd's own and has to survive the save.
    const QStringList abcd = SectionLines(file, QStringLiteral("Vantrel_abcd"));
    EXPECT_TRUE(abcd.contains(QStringLiteral("Port=4444")));
    EXPECT_TRUE(abcd.contains(QStringLiteral("MinFreeMB=700")));
    // The filter looks for the text anywhere in a line, so "Gzip" would catch a GzipLevel line as
    // well.
    for (const char* key : {"OnHourComplete", "Gzip", "KeepDays", "HookTimeout"})
        EXPECT_TRUE(abcd.filter(QString::fromLatin1(key)).isEmpty()) << key;
}

TEST_F(Window, SiteOption_HourOptionsOnTheCommandLineHoldWhateverTheirPlace) {
    WriteIni("[Vantrel_efgh]\nKeepDays=60\nGzip=1\n[Vantrel_abcd]\nKeepDays=5\nHookTimeout=20\n"
             "[Vantrel]\nLastSite=efgh\n");
    // Options stand on both sides of -s. If the site's keys were loaded over options already read,
    // --keep-days 9 would fall back to the 5 stored for abcd; if they were loaded over the later
    // ones, --hook-timeout 40 would become 20.
    TfVantrel& w = Create({"--keep-days", "9", "--no-gzip", "-s", "abcd", "--hook-timeout", "40"});
    w.FormShow();
    EXPECT_EQ(w.ArchiveOptions.keepDays, QStringLiteral("9"));
    EXPECT_FALSE(w.ArchiveOptions.gzip);
    EXPECT_EQ(w.ArchiveOptions.hookTimeout, QStringLiteral("40"));
}

TEST_F(Window, SiteOption_NamingTheLastSiteOrANewOneSaysNothingOfWhoseSettings) {
    // "EFGH" is the last site in other letters, and "new1" has no section at all. Neither case may
    // log that settings come from another site.
    for (const char* site : {"efgh", "EFGH", "new1"}) {
        WriteIni("[Vantrel_efgh]\nKeepDays=60\n[Vantrel]\nLastSite=efgh\n");
        TfVantrel& w = Create({"-s", site});
        w.FormShow();
        EXPECT_TRUE(LogLines().filter(QStringLiteral("last site")).isEmpty()) << site;
        // Both spellings of efgh find its 60 days. The new site gets an unset value, although the
        // last site has one to offer.
        EXPECT_EQ(w.ArchiveOptions.keepDays,
                  QLatin1String(site).compare(QLatin1String("new1")) == 0 ? QString() : QStringLiteral("60"))
            << site;
        window.reset();
    }
}

// A site typed into the box takes the settings shown (as specified), but never another site's own keys.
TEST_F(Window, SiteBox_SavingUnderANewNameWritesNoHourOptionOfTheSiteShownBefore) {
    WriteIni("[Vantrel_efgh]\nOnHourComplete=upload-efgh\nGzip=1\n[Vantrel_abcd]\nKeepDays=3\n"
             "[Vantrel]\nLastSite=efgh\n");
    TfVantrel& w = Create();
    // Without this the later checks would prove nothing: the option of the first site must really
    // be loaded before its absence under the new name means anything.
    ASSERT_TRUE(w.ArchiveOptions.gzip);
    w.eStationName->setText(QStringLiteral("abcd"));
    // The handler is called directly, as if the box had been entered. It saves under the name now
    // in the box, and the options held afterwards are those of abcd.
    w.eStationNameEnter();
    const QStringList abcd = SectionLines(ReadFile(iniPath), QStringLiteral("Vantrel_abcd"));
    EXPECT_TRUE(abcd.filter(QStringLiteral("OnHourComplete")).isEmpty());
    EXPECT_TRUE(abcd.filter(QStringLiteral("Gzip")).isEmpty());
    // abcd's own line is neither lost nor overwritten, and the window now holds it. Gzip goes back
    // to off because abcd stores no such key, not because the file says so.
    EXPECT_TRUE(abcd.contains(QStringLiteral("KeepDays=3")));
    EXPECT_EQ(w.ArchiveOptions.keepDays, QStringLiteral("3"));
    EXPECT_FALSE(w.ArchiveOptions.gzip);
}

TEST_F(Window, StoredSwitch_AcceptsTheUsualWordsAndRefusesTheRest) {
    // Words count in either case, and whole numbers count as on unless they are zero, so "2" and
    // "0x1" switch on. An empty value is off without a complaint. "1.0" and "y" are refused, and a
    // refused value leaves the switch off.
    const struct {
        const char* stored;
        bool gzip;
        bool refused;
    } cases[] = {{"1", true, false},   {"0", false, false},  {"true", true, false}, {"FALSE", false, false},
                 {"yes", true, false}, {"no", false, false}, {"On", true, false},   {"off", false, false},
                 {"0x1", true, false}, {"2", true, false},   {"", false, false},    {"maybe", false, true},
                 {"1.0", false, true}, {"y", false, true}};
    for (const auto& c : cases) {
        WriteIni(QByteArray("[Vantrel_abcd]\nGzip=") + c.stored + "\n[Vantrel]\nLastSite=abcd\n");
        TfVantrel& w = Create();
        EXPECT_EQ(w.ArchiveOptions.gzip, c.gzip) << c.stored;
        // The filter includes the "?" that opens a refusal, so an ordinary log line about Gzip is
        // not counted.
        const QStringList refusals = LogLines().filter(QStringLiteral("?Settings: Gzip="));
        EXPECT_EQ(refusals.size(), c.refused ? 1 : 0) << c.stored;
        w.SaveForm();
        ASSERT_TRUE(SettingsLanded());
        // A refused line stays for the user to mend; a valid one stays what it means.
        const QStringList abcd = SectionLines(ReadFile(iniPath), QStringLiteral("Vantrel_abcd"));
        // A refused text must come back letter for letter. A valid one may change its spelling, so
        // it is parsed again: mid(5) cuts off the five characters of "Gzip=". If the line is gone,
        // value(0) is empty and the result counts as off.
        if (c.refused)
            EXPECT_TRUE(abcd.contains(QStringLiteral("Gzip=") + QLatin1String(c.stored))) << c.stored;
        else
            EXPECT_EQ(ParseSwitch(abcd.filter(QStringLiteral("Gzip=")).value(0).mid(5)).value_or(false), c.gzip)
                << c.stored;
        window.reset();
    }
}

TEST_F(Window, CommandLine_AnInvalidValueIsRefusedAndAValidOneReplacesARefusedStoredOne) {
    WriteIni("[Vantrel_abcd]\nKeepDays=30\nMinFreeMB=lots\n[Vantrel]\nLastSite=abcd\n");
    // Three cases at once: a bad option over a good stored value (7d over 30), a good option over
    // a bad stored value (2048 over lots), and an option below its range with nothing stored (0).
    TfVantrel& w = Start({"--keep-days", "7d", "--min-free-mb", "2048", "--hook-timeout", "0"});
    EXPECT_EQ(w.ArchiveOptions.keepDays, QStringLiteral("30"));
    EXPECT_EQ(w.ArchiveOptions.minFreeMB, QStringLiteral("2048"));
    EXPECT_EQ(w.ArchiveOptions.hookTimeout, QString());
    EXPECT_EQ(LogLines().filter(QStringLiteral("?Command line refuses --keep-days '7d'")).size(), 1);
    // The refusal also tells which value stays in force, either the stored one or none.
    EXPECT_EQ(LogLines().filter(QStringLiteral("KeepDays stays '30'")).size(), 1);
    EXPECT_EQ(LogLines().filter(QStringLiteral("?Command line refuses --hook-timeout '0'")).size(), 1);
    EXPECT_EQ(LogLines().filter(QStringLiteral("HookTimeout stays unset")).size(), 1);
    EXPECT_EQ(LogLines().filter(QStringLiteral("?Settings: MinFreeMB=lots")).size(), 1);
    // The message for an accepted option must not appear beside the refusal of the same option.
    EXPECT_TRUE(LogLines().filter(QStringLiteral("Command line sets keep days")).isEmpty());
    // No SaveForm is called here, so Start itself must have brought the accepted option into the
    // file by now. The refused ones leave no trace in it.
    const QStringList abcd = SectionLines(ReadFile(iniPath), QStringLiteral("Vantrel_abcd"));
    EXPECT_TRUE(abcd.contains(QStringLiteral("KeepDays=30")));
    EXPECT_TRUE(abcd.contains(QStringLiteral("MinFreeMB=2048")));
    EXPECT_TRUE(abcd.filter(QStringLiteral("HookTimeout")).isEmpty());
}

TEST(HourOptionValues, AreCheckedAsWholeNumbersInTheirRange) {
    // Spaces around the number and leading zeros are accepted; signs, fractions, suffixes and
    // hexadecimal are not. Zero is valid except for the hook timeout, whose upper edge is pinned
    // by 604800 and 604801. At 1000001 keep days is out of range while the free space is not. The
    // last number does not fit into 64 bits and has to be refused rather than wrap round to
    // something valid.
    const struct {
        const char* text;
        bool keepDays;
        bool minFreeMB;
        bool hookTimeout;
    } cases[] = {
        {"30", true, true, true},      {" 7 ", true, true, true},       {"0", true, true, false},
        {"007", true, true, true},     {"7d", false, false, false},     {"100G", false, false, false},
        {"1.5", false, false, false},  {"-1", false, false, false},     {"+5", false, false, false},
        {"", false, false, false},     {"0x10", false, false, false},   {"604800", true, true, true},
        {"604801", true, true, false}, {"1000001", false, true, false}, {"99999999999999999999", false, false, false},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromLatin1(c.text);
        // The checks return a complaint, so an empty result means that the value is accepted.
        EXPECT_EQ(CheckKeepDays(text).isEmpty(), c.keepDays) << c.text;
        EXPECT_EQ(CheckMinFreeMB(text).isEmpty(), c.minFreeMB) << c.text;
        EXPECT_EQ(CheckHookTimeout(text).isEmpty(), c.hookTimeout) << c.text;
    }
}

// Every option of the table reaches parsing, the unknown-option check and the help, whatever its kind.
TEST(OptionTable, DrivesParsingHelpAndTheKnownOptions) {
    QStringList names;
    for (const TOptionRow& row : OptionTable()) {
        if (row.name.isEmpty()) { // a site key that no option sets
            EXPECT_FALSE(row.key.isEmpty());
            EXPECT_TRUE(row.get && row.set) << row.key.toStdString();
            EXPECT_TRUE(row.help.isEmpty()) << row.key.toStdString();
            continue;
        }
        // Names must be unique, or a lookup by name could reach just one of the rows.
        EXPECT_FALSE(names.contains(row.name)) << row.name.toStdString();
        names << row.name;
        EXPECT_TRUE(IsKnownOption(row.name));
        EXPECT_EQ(IsValueOption(row.name), row.takesValue) << row.name.toStdString();
        // A value option hides whatever follows it, even another option.
        const TProgramOptions scanned = ScanProgramOptions({"vantrel", row.name, "--help"});
        // With "--keep-days --help" the second word is the value, so no help is asked for; with
        // "--no-gzip --help" it is an option of its own and help is set.
        EXPECT_EQ(scanned.help, !row.takesValue) << row.name.toStdString();
        // An option tied to a site key needs both accessors and something to store: the word after
        // it or, for a switch, the fixed value of its row.
        if (!row.key.isEmpty()) {
            EXPECT_TRUE(row.get && row.set) << row.name.toStdString();
            EXPECT_TRUE(row.takesValue || !row.fixedValue.isEmpty()) << row.name.toStdString();
        }
        for (const QString& line : row.help)
            EXPECT_TRUE((HelpLines() + UnattendedHelpLines()).contains(line)) << line.toStdString();
    }
    // Names are matched exactly, with case and without abbreviation: "--keep-day" is not taken for
    // --keep-days. An empty argument and a bare word are no options either.
    for (const char* unknown : {"-S", "-C", "--GZIP", "--keep-day", "+A", "", "abcd"})
        EXPECT_FALSE(IsKnownOption(QString::fromLatin1(unknown))) << unknown;
    // Keys shared by two options (--gzip, --no-gzip) are saved and loaded once.
    QStringList keys;
    for (const TOptionRow* row : SiteKeyRows()) {
        EXPECT_FALSE(keys.contains(row->key, Qt::CaseInsensitive)) << row->key.toStdString();
        keys << row->key;
    }
    // The order counts as well as the content, so a key that is added, dropped or moved in the
    // table has to be changed here too.
    EXPECT_EQ(keys, (QStringList{"FlushAfter",     "OnHourComplete", "HookTimeout",   "Gzip",          "GzipLevel",
                                 "KeepDays",       "MinFreeMB",     "ListenAddress", "NtripMountpoint",
                                 "NtripUser",      "NtripPasswordFile", "NtripPassword", "NtripVersion",  "TlsCaFile",
                                 "SerialDevice",   "SerialBaud",    "SerialFraming", "SerialFlow",
                                 "SerialOnOpen",   "MaxBackoff",     "OutageAfter",   "OnEvent",       "Content",
                                 "CorruptedAfter", "ArpTolerance",  "ExpectTypes",   "HttpListen",
                                 "MetricsFile",    "StatusDir"}));
}

TEST(IniFileLock, NestedHoldsOfOneFileInOneProcessNeitherBlockNorLoseAWrite) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.ini"));
    TIniFile outer(path);
    {
        // The update holds the lock until the block ends. The inner object opens the same file
        // within that time, and would wait for its own process if the lock belonged to each object
        // alone.
        const TIniFile::TUpdate update(outer);
        outer.WriteString(QStringLiteral("A"), QStringLiteral("one"), QStringLiteral("1"));
        TIniFile inner(path);
        inner.WriteString(QStringLiteral("B"), QStringLiteral("two"), QStringLiteral("2"));
        // This write follows one by the other object. If outer wrote back a copy it had read
        // earlier, key two in section B would be lost.
        outer.WriteString(QStringLiteral("A"), QStringLiteral("three"), QStringLiteral("3"));
    }
    const TIniFile read(path);
    EXPECT_EQ(read.ReadString(QStringLiteral("A"), QStringLiteral("one"), QString()), QStringLiteral("1"));
    EXPECT_EQ(read.ReadString(QStringLiteral("B"), QStringLiteral("two"), QString()), QStringLiteral("2"));
    EXPECT_EQ(read.ReadString(QStringLiteral("A"), QStringLiteral("three"), QString()), QStringLiteral("3"));
    // The lock file stays beside the settings after the lock is released.
    EXPECT_TRUE(QFile::exists(path + QStringLiteral(".lock")));
}

// The listen address belongs to its site alone, and a stored value that is no address is named and not used.
TEST_F(Window, SiteKeys_ListenAddressIsTheSitesOwnAndAStoredNonAddressIsRefused) {
    const struct {
        const char* site;
        const char* expected;
        bool refused;
    } cases[] = {
        {"efgh", "::1", false},
        {"abcd", "", true},
        {"ijkl", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.site);
        WriteIni("[Vantrel_efgh]\nListenAddress=::1\n[Vantrel_abcd]\nListenAddress=10.0.0.300\n[Vantrel]\n"
                 "LastSite=efgh\n");
        TfVantrel& w = Start({"-s", c.site});
        EXPECT_EQ(w.ListenAddress, QString::fromLatin1(c.expected));
        // The bad line is in the file in all three rounds, but is reported just for the site that
        // is loaded.
        EXPECT_EQ(LogLines().filter(QStringLiteral("?Settings: ListenAddress=10.0.0.300")).size(), c.refused ? 1 : 0);
        window.reset();
    }
}

// The flush's interval is the site's own, reaches the station with every chunk, and a value that is no number of
// seconds in its range is refused by name, from the command line and the file alike.
TEST_F(Window, SiteKeys_FlushAfterIsCheckedAndReachesTheStation) {
    // Seconds become milliseconds, so 0.5 gives 500. Of a repeated option the last one wins. A
    // refused option falls back to the stored value, as 0 does to the 3 in the file, and without a
    // usable value LazyFlushMs applies.
    const struct {
        QStringList args;
        const char* stored; // the site's FlushAfter line, empty for none
        const char* refusal;
        int ms;
    } cases[] = {
        {{"--flush-after", "0.5"}, "", nullptr, 500},
        {{"--flush-after", "1", "--flush-after", "5"}, "", nullptr, 5000}, // as a unit's options and a site's
        {{}, "FlushAfter=2", nullptr, 2000},
        {{}, "", nullptr, LazyFlushMs},
        {{"--flush-after", "0"}, "FlushAfter=3", "?Command line refuses --flush-after '0'", 3000},
        {{"--flush-after", "1h"}, "", "?Command line refuses --flush-after '1h'", LazyFlushMs},
        {{}, "FlushAfter=soon", "?Settings: FlushAfter=soon", LazyFlushMs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString() + " / " + c.stored);
        WriteIni(QByteArray("[Vantrel_abcd]\n") + c.stored + "\n[Vantrel]\nLastSite=abcd\n");
        TfVantrel& w = Start(c.args);
        // The interval leaves the window by two ways, and both have to give the same value.
        EXPECT_EQ(FlushAfterMs(w.StationInputs().flushAfter), c.ms);
        EXPECT_EQ(FlushAfterMs(w.CaptureTarget().flushAfter), c.ms);
        // Lines are counted by the key's name, so a command-line refusal has to mention FlushAfter
        // as well as the option.
        EXPECT_EQ(LogLines().filter(QStringLiteral("FlushAfter")).filter(QStringLiteral("?")).size(), c.refusal ? 1 : 0)
            << LogLines().join(QLatin1Char('\n')).toStdString();
        if (c.refusal) {
            EXPECT_EQ(LogLines().filter(QString::fromLatin1(c.refusal)).size(), 1)
                << LogLines().join(QLatin1Char('\n')).toStdString();
        }
        window.reset();
    }
}
