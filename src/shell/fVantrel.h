#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QMainWindow>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "ArchiveOptions.h"
#include "ContentOptions.h"
#include "EventOptions.h"
#include "NtripPasswordSource.h"
#include "TLogTail.h"
#include "TStation.h"
#include "TVantrelFields.h"
#include "TWindowFiles.h"
#include "uGenericLogger.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTimer;
class TDeferredError;
class TIniFile;
class TShape;
class TPlainTextLogView;
struct TCommandLineRun;
struct TOptionRow;

// The one window: its controls hold the settings, its fields the shared run-time state, and its
// methods are the event handlers, each reading its controls and making one call to the station.
class TfVantrel : public QMainWindow, public TVantrelFields, public TLogTarget, public TStationHost {
    Q_OBJECT
public:
    // arguments as the process got them, the program file first.
    explicit TfVantrel(const QStringList& arguments, QWidget* parent = nullptr);
    ~TfVantrel() override;

    // Event log
    void Log(const QString& S) override;
    void Log2File(const QString& S);
    bool ExtendedLogging() const override;
    void StatusNote(const QString& S) override;
    const TLogTail& LogTail() const { return FLogTail; } // the latest lines, for the status page

    // Clock
    TDateTime UTC2GPSTime(TDateTime UTC) const;
    TDateTime GpsNow() const;

    // Capture
    void RecieveToQue(const QByteArray& S);
    void FileTimerTimer();
    void btQSlotClick();

    // Status panel and watchdog
    void StatusTimerTimer();
    void UpdateStatus();
    // The panel as it is now, made afresh when nobody has seen it lately (SIGUSR1 prints it).
    QString StatusPanelNow();

    // Links
    bool IsClient() const;
    // The NTRIP client, the third type; like the TCP client it connects out.
    bool IsNtrip() const;
    bool IsOutward() const;
    // The serial port, the fourth type.
    bool IsSerial() const;
    void cbACTIVEClick();
    void cbTypeChange();

    // The station that captures the site, driven by the controls.
    TStation& Station() const { return *FStation; }
    TStationInputs StationInputs() const override;
    TCaptureTarget CaptureTarget() const override;

    // Site settings
    void LoadForm(const QString& Site);
    void SaveForm();
    void btLoadSiteClick();
    void eStationNameEnter();
    void eStationNameExit();
    void UpdateCaption();
    void FitToMonitor();
    QString SiteSection(const QString& site) const;
    // "-s": the geometry of the site now in the site box and, when the keys loaded are another site's, the
    // site's own keys, those the command line set before it excepted.
    void LoadCommandLineSite(const QStringList& keysGiven);
    // --print-settings: one line per setting of the site as these options make it, with where it comes from
    // ("default", "stored", "file", "command line"); the password only as set or not. Nothing starts, and the
    // window saves nothing when it goes.
    QStringList PrintSettings();
    // SIGUSR2: the options file read again and each change applied at once, the link restarted only when its own
    // settings changed; a fault anywhere changes nothing. The log lists each change.
    void ReloadOptions();
    // The output folder a start with these options would write to; nothing is started or saved.
    QString EffectiveOutputFolder();
    // Every save made so far is in the settings file (saves land on the worker).
    bool SettingsSaved() const { return !FFiles.settings.Pending(); }

    // Start-up and shut-down
    void FormCreate();
    void FormShow();
    void FormDestroy();
    void btHelpClick();
    void MinimizeTimerTimer();
    // Closes down as Exit does, if not done yet, and gives the exit code: 0, or 1 when the final write or
    // the final save of the settings failed (which one is said on standard error).
    int Shutdown();
    // Received bytes not yet in their capture files.
    qint64 UnwrittenBytes() const;

    // Window
    void FormConstrainedResize(int& MinWidth, int& MinHeight, int& MaxWidth, int& MaxHeight);
    void btBrowseClick();
    void btExitClick();

    // Outer bounds of the window, frame included.
    int WindowTop() const;
    int WindowLeft() const;
    int WindowWidth() const;
    int WindowHeight() const;
    void SetWindowTop(int value);
    void SetWindowLeft(int value);
    void SetWindowWidth(int value);
    void SetWindowHeight(int value);

    // What happens to each completed hour.
    TArchiveOptions ArchiveOptions;
    // The station's events (outages, a hook given up, low space, the clock) and their command.
    TEventOptions EventOptions;
    // Run by the status tick.
    void TickEvents();
    // The clock's state in the status bar, beside the notes.
    QLabel* lClock;
    // What the stream holds, left of the clock, made on the status tick; hidden while inspection is off.
    QLabel* lContent;
    void ShowContentState(const TLiveContent& content);

    // The folder dialog; tests may replace it. Returns empty text on cancel.
    std::function<QString(const QString& startFolder)> ChooseFolder;

    // Controls
    QLabel* Label1;
    QLineEdit* eStationName;
    QPushButton* btLoadSite;
    QComboBox* cbType;
    QLabel* lIPAdr;
    QLineEdit* eIP;
    QLabel* Label3;
    QLineEdit* ePort;
    QLabel* Label2;
    QLineEdit* eTimeout;
    QLabel* Label5;
    QLineEdit* eGPSTimeOffset;
    QLabel* Label4;
    QLineEdit* eOutPath;
    QPushButton* btBrowse;
    TShape* StatRect;
    QCheckBox* cbACTIVE;
    // The NTRIP link's settings, shown while its type is selected.
    QLineEdit* eMountpoint;
    QLineEdit* eNtripUser;
    QLineEdit* eNtripPassword;
    QComboBox* cbNtripVersion;
    QLineEdit* eTlsCaFile;
    // The serial link's settings, shown while its type is selected.
    QLineEdit* eSerialDevice;
    QLineEdit* eSerialBaud;
    QLineEdit* eSerialFraming;
    QComboBox* cbSerialFlow;
    QLineEdit* eSerialOnOpen;
    QProgressBar* Progress;
    QPushButton* btExit;
    QPushButton* btHelp;
    QPlainTextEdit* mStatus;
    QLabel* lVersion;
    QCheckBox* cbXLog;
    QPlainTextEdit* mLog;
    QCheckBox* cbLogFile;
    QPushButton* btQSlot;
    QStatusBar* StatusBar;
    // The content settings; the edits follow the check box.
    QGroupBox* gbContent;
    QCheckBox* cbContent;
    QLabel* lCorruptedAfter;
    QLineEdit* eCorruptedAfter;
    QLabel* lArpTolerance;
    QLineEdit* eArpTolerance;
    QLabel* lExpectTypes;
    QLineEdit* eExpectTypes;
    TContentOptions ContentOptions() const;

    // Non-visual components; the flush and restart timers are the station's.
    QTimer* StatusTimer;
    QTimer* MinimizeTimer;

    // Settings of the site kept beside the controls.
    QString MaxBackoff;    // the MaxBackoff setting as given; empty when not set
    QString ListenAddress; // the server's address; empty: every IPv4 address
    QString HttpListen;    // "ADDRESS:PORT"; empty: off
    QString MetricsFile;   // empty: off
    QString StatusDir;     // empty: off
    QString NtripPasswordFile; // the option's path, never the password; empty: none
    void SetNtripPasswordFile(const QString& path);
    QString FlushAfter;    // seconds received bytes may wait in memory, as given
    // A setting of the observers changed: applied at once once they have started.
    void ObserverSettingChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void CreateControls();
    void CreateContentGroup();
    // A typed value its option's check refuses goes back to the last one taken, and the log says why.
    void ContentEditFinished(QLineEdit* edit, const QString& key);
    QHash<const QLineEdit*, QString> FAcceptedText;
    void BindEvents();
    void ApplyMinimumSize();
    // The NTRIP fields share the progress bar's row, left of it.
    void PlaceNtripFields();
    void CreateSerialControls();
    QList<QWidget*> SerialFields() const;
    // In the row of the progress bar, from left to right; the bar starts at the returned x.
    int PlaceSerialFields(int left, int right);
    void StationError(const std::exception& e) override;
    void StationTickSoon() override;
    void StationClockChanged() override;
    const TLogTail* StationLogTail() const override { return &FLogTail; }
    QSize FrameExtent() const; // outer minus inner size
    bool FrameKnown() const;
    void ApplyPendingOuterSize();
    void ApplyCommandLine();
    TCommandLineRun ApplyOptions();
    // Options of the command line or of a file, left to right; an options file's stand where it is named.
    void ApplyArguments(const QStringList& arguments, TCommandLineRun& run, QStringList& warned);
    void TakeNtripPassword();
    QString ProgramFolder() const;
    void LoadBounds(const TIniFile& ini, const QString& section);
    // The keys that belong to a site alone, from its own section: the defaults where it has none or where a
    // stored value is not valid (said on the log and standard error). Keys in keep stay as they are.
    void LoadSiteKeys(const TIniFile& ini, const QString& site, const QStringList& keep = {});
    void SaveSiteKeys(TIniFile& ini, const QString& section, TDeferredError& deferred) const;
    void ApplySiteKeyOption(const TOptionRow& row, const QString& value, TCommandLineRun& run);
    void SaySiteSettingsInUse(const QString& loadedSite);
    // Every setting a reload may change, by key, as the controls hold it now.
    QHash<QString, QString> ReloadableSettings() const;
    // Each key's value in a start with an options file before any option is applied.
    QHash<QString, QString> OptionsFileDefaults() const;
    void ApplyReloadedSetting(const QString& key, const QString& value);
    bool FReloading = false; // the settings of a reload are being applied
    void TellSettingsProblem(const QString& message);

    QStringList FArguments;
    bool FFromOptionsFile = false; // with --options-file no setting of the site is read from the settings file
    bool FOnlyReads = false;       // --print-settings, --make-output-folder: nothing of the settings is written
    bool FSaveAtExit = true;
    QHash<QString, QString> FKeySources; // where each key's value comes from, for --print-settings
    QString FSiteKeysOf;      // the site whose own keys are loaded, normalised
    QStringList FRefusedKeys; // keys whose stored value was refused: their lines stay for the user to mend
    // The caster's password from outside the settings, first before last: the password file, then the
    // credential or the environment. Never shown in a control, so never saved.
    std::optional<QString> FFilePassword;
    std::optional<QString> FOutsidePassword;
    QString FOutsideFrom; // where FOutsidePassword came from, as the log says it
    TOutsideSource FOutsideSource; // what the start read it from, read again at a reload
    std::unique_ptr<TPlainTextLogView> FLogView;
    TLogTail FLogTail;
    TWindowFiles FFiles; // before what posts to its worker, so it is gone after them
    std::unique_ptr<TStation> FStation;
    void CreateClockLabel();
    void ShowClockState();
    QWidget* FClient = nullptr;
    bool FShown = false;
    bool FActivatedOnce = false;
    bool FDestroyed = false;
    qint64 FUnwrittenAtExit = 0;
    QString FSaveErrorAtExit;
    // An outer size set before the window manager told us its frame; -1 when none is pending.
    int FPendingOuterWidth = -1;
    int FPendingOuterHeight = -1;
    bool FStatusStale = false; // a status tick went by without making the panel
    bool StatusSeen() const;
    int NextStatusTickMs() const;
    void StatusTickSoon();
    void ShowStatusPanel(TTick tick, bool running, double latency);
    void RefreshStaleStatus();
};

// The program's one window; null before it is created and after it is destroyed.
extern TfVantrel* fVantrel;
