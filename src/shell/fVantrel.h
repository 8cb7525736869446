#pragma once

#include <QElapsedTimer>
#include <QMainWindow>
#include <QStringList>
#include <functional>
#include <memory>

#include "ArchiveOptions.h"
#include "EventOptions.h"
#include "NtripLink.h"
#include "ServerLink.h"
#include "TClientSocket.h"
#include "THourArchive.h"
#include "TLogTail.h"
#include "TServerSocket.h"
#include "TSiteLock.h"
#include "TStationSnapshot.h"
#include "TVantrelFields.h"
#include "TWindowFiles.h"
#include "uGenericLogger.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTimer;
class TDeferredError;
class TIniFile;
class TMetricsFile;
class TObserveServer;
class TShape;
class TPlainTextLogView;
class TReconnectTimer;
class TStationEvents;
struct TCommandLineRun;
struct TOptionRow;

// The one window: its controls hold the settings, its fields the shared run-time state, and its
// methods are the event handlers, each a thin layer over the capture, report and link code.
class TfVantrel : public QMainWindow, public TVantrelFields, public TLogTarget {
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
    void StartSock();
    void StopSock();
    void SocketRestartTimer();
    void SockConnect(QObject* Sender, TCustomWinSocket* Socket);
    void SockDisconnect(QObject* Sender, TCustomWinSocket* Socket);
    void SockRead(QObject* Sender, TCustomWinSocket* Socket);
    void SockError(QObject* Sender, TCustomWinSocket* Socket, TErrorEvent ErrorEvent, int& ErrorCode);
    void cbACTIVEClick();
    void cbTypeChange();
    void ServSocketClientConnect(QObject* Sender, TCustomWinSocket* Socket);
    void ServSocketClientDisconnect(QObject* Sender, TCustomWinSocket* Socket);
    void ServSocketClientRead(QObject* Sender, TCustomWinSocket* Socket);
    void ServSocketClientError(QObject* Sender, TCustomWinSocket* Socket, TErrorEvent ErrorEvent, int& ErrorCode);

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

    // What happens to each completed hour: the site's settings, and the archive that does it.
    TArchiveOptions ArchiveOptions;
    THourArchive& Archive() const { return *FArchive; }

    // The station's events (outages, a hook given up, low space, the clock) and their command.
    TEventOptions EventOptions;
    TStationEvents& Events() const { return *FEvents; }
    // Run by the status tick.
    void TickEvents();
    // The clock's state in the status bar, beside the notes.
    QLabel* lClock;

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

    // Non-visual components
    TClientSocket* Sock;
    TServerSocket* ServSocket;
    QTimer* StatusTimer;
    QTimer* FileTimer;
    QTimer* SocketRestart;
    QTimer* MinimizeTimer;

    // Reconnects of the outward links (TCP client, caster): every failure of the link while it is meant to run
    // comes here; a wait of the backoff follows where a cap applies, else the watchdog's restart.
    void OutwardLinkFailed(const QString& why);
    QString MaxBackoff; // the MaxBackoff setting as given; empty when not set
    TReconnectTimer* Reconnect;

    // Watching the station (StationSnapshot.cpp): the HTTP endpoint and the metrics file, as their settings say.
    QString HttpListen;  // "ADDRESS:PORT"; empty: off
    QString MetricsFile; // empty: off
    // What the observers report, made when one of them asks (never at a status tick).
    TStationSnapshot StationSnapshot() const;
    // Starts, moves or stops the endpoint and the metrics file to match the settings; a port that cannot be
    // bound is logged and capture goes on.
    void StartObservers();
    // A setting of theirs changed: applied at once once they have started.
    void ObserverSettingChanged();
    TObserveServer* ObserveServer() const { return FObserveServer; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void CreateControls();
    void BindEvents();
    void ApplyMinimumSize();
    // The NTRIP fields share the progress bar's row, left of it.
    void PlaceNtripFields();
    TNtripLinkInputs NtripInputs() const;
    QSize FrameExtent() const; // outer minus inner size
    bool FrameKnown() const;
    void ApplyPendingOuterSize();
    void ApplyCommandLine();
    QString ProgramFolder() const;
    void LoadBounds(const TIniFile& ini, const QString& section);
    // The keys that belong to a site alone, from its own section: the defaults where it has none or where a
    // stored value is not valid (said on the log and standard error). Keys in keep stay as they are.
    void LoadSiteKeys(const TIniFile& ini, const QString& site, const QStringList& keep = {});
    void SaveSiteKeys(TIniFile& ini, const QString& section, TDeferredError& deferred) const;
    void ApplySiteKeyOption(const TOptionRow& row, const QString& value, TCommandLineRun& run);
    void SaySiteSettingsInUse(const QString& loadedSite);
    void TellSettingsProblem(const QString& message);
    void RenewArchive();
    TArchiveInputs ArchiveInputs() const;
    // One capturing instance per site and output folder.
    bool TakeSiteLock(TDeferredError& deferred);
    void ReleaseSiteLock();
    void CheckSiteLock();

    QStringList FArguments;
    QString FSiteKeysOf;      // the site whose own keys are loaded, normalised
    QStringList FRefusedKeys; // keys whose stored value was refused: their lines stay for the user to mend
    std::unique_ptr<TPlainTextLogView> FLogView;
    TLogTail FLogTail;
    TWindowFiles FFiles; // before what posts to its worker, so it is gone after them
    std::unique_ptr<THourArchive> FArchive;
    std::unique_ptr<TStationEvents> FEvents;
    void CreateEvents();
    void ShowClockState();
    TServerListenRetry FServerListenRetry;
    TNtripLink FNtrip;
    bool FSockNtrip = false; // the client socket was started for the NTRIP link
    QWidget* FClient = nullptr;
    bool FShown = false;
    bool FActivatedOnce = false;
    bool FDestroyed = false;
    qint64 FUnwrittenAtExit = 0;
    QString FSaveErrorAtExit;
    // An outer size set before the window manager told us its frame; -1 when none is pending.
    int FPendingOuterWidth = -1;
    int FPendingOuterHeight = -1;
    TSiteLock FSiteLock;
    QString FLockRefusedFor;   // the lock file another instance held at the last try; empty when not waiting
    QElapsedTimer FLockRetry;  // since that try
    QString FLockFailureSaid;  // why the lock could not be taken, as last logged; empty once it is held
    bool FStatusStale = false; // a status tick went by without making the panel
    bool StatusSeen() const;
    int NextStatusTickMs() const;
    void StatusTickSoon();
    void ShowStatusPanel(TTick tick, bool running, double latency);
    void RefreshStaleStatus();
    TObserveServer* FObserveServer = nullptr;
    TMetricsFile* FMetricsFile = nullptr;
    bool FObserversStarted = false;
    QString FObservedListen; // the HttpListen and MetricsFile in effect
    QString FObservedFile;
    // The program closes the client link itself: its disconnect is no failure.
    bool FClosingOutward = false;
};

// The program's one window; null before it is created and after it is destroyed.
extern TfVantrel* fVantrel;
