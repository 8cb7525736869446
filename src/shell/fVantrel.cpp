#include "fVantrel.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QKeyEvent>
#include <QMoveEvent>
#include <QRegularExpressionValidator>
#include <QResizeEvent>
#include <QScopedValueRollback>
#include <QStatusBar>
#include <QStyleHints>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <cstdio>
#include <exception>
#include <utility>

#include "CaptureBacklog.h"
#include "CaptureClock.h"
#include "CaptureFlow.h"
#include "EventLog.h"
#include "NtripPasswordSource.h"
#include "StatusPanel.h"
#include "StatusTickPlan.h"
#include "TIniFile.h"
#include "TShape.h"
#include "VantrelApplication.h"
#include "Version.h"
#include "uCommandLine.h"
#include "uFileSizeEx.h"
#include "uOptionsFile.h"
#include "uKnownFolders.h"
#include "uCommandLine.h"
#include "uMonitors.h"
#include "uOptionTable.h"
#include "uErrors.h"
#include "uPacket.h"
#include "uUtility.h"

TfVantrel* fVantrel = nullptr;

namespace {
const int DesignClientWidth = 955;
const int DesignClientHeight = 445;
const int StatusBarHeight = 19;
const int MinOuterWidth = 590;
const int MinOuterHeight = 215;
const int MinimizeMs = 125;
const int StatusFirstMs = 1000;
// What a settings file cannot hold as a value, so a key it lacks is told from one it holds empty.
const QString AbsentValue = QStringLiteral("\x01");
const QString SettingDefault = QStringLiteral("default");
const QString SettingStored = QStringLiteral("stored");
const QString SettingFromFile = QStringLiteral("file");
const QString SettingFromCommandLine = QStringLiteral("command line");
const QStringList SansFaces{QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")};
const QStringList MonoFaces{QStringLiteral("Courier New"), QStringLiteral("Liberation Mono"),
                            QStringLiteral("DejaVu Sans Mono")};
const QString IniSubPath = QStringLiteral("Meldrin/Orvane/Orvane.ini");
// What a site without stored keys gets, and a run with an options file before any option.
const QString DefaultIP = QStringLiteral("127.0.0.1");
const QString DefaultPort = QStringLiteral("1001");
const QString InitialTimeout = QStringLiteral("20.0");

// The designed faces where installed, else faces of the same metrics, else the platform's sans or mono.
QFont ControlFont(const QStringList& families, QFont::StyleHint hint, int pixelSize) {
    QFont font;
    font.setFamilies(families);
    font.setStyleHint(hint);
    font.setPixelSize(pixelSize);
    return font;
}

QTimer* MakeTimer(QObject* parent, int intervalMs) {
    auto* timer = new QTimer(parent);
    // The coarse default may fire up to 5 % early; the flush and restart times are promised.
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(intervalMs);
    return timer;
}

QColor LampQColor(TLampColour colour) {
    switch (colour) {
    case TLampColour::Green:
        return QColor(0, 128, 0);
    case TLampColour::Yellow:
        return QColor(255, 255, 0);
    case TLampColour::Red:
        return QColor(255, 0, 0);
    case TLampColour::White:
        break;
    }
    return QColor(255, 255, 255);
}
} // namespace

// The log view over the window's text box.
class TPlainTextLogView : public TLogView {
public:
    explicit TPlainTextLogView(QPlainTextEdit* edit) : FEdit(edit) {}
    int LineCount() const override {
        const QTextDocument* doc = FEdit->document();
        return doc->isEmpty() ? 0 : doc->blockCount();
    }
    void DeleteFirstLines(int count) override {
        QTextCursor cursor(FEdit->document());
        cursor.movePosition(QTextCursor::Start);
        cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, count);
        cursor.removeSelectedText();
    }
    void AppendLine(const QString& line) override {
        QString text = line;
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        FEdit->appendPlainText(text);
    }
    void SetUpdatesSuspended(bool suspended) override { FEdit->setUpdatesEnabled(!suspended); }

private:
    QPlainTextEdit* FEdit;
};

TfVantrel::TfVantrel(const QStringList& arguments, QWidget* parent) : QMainWindow(parent), FArguments(arguments) {
    // The offscreen window counts as active, so the focused box's cursor would blink, twice a second, unseen.
    if (RunningHeadless())
        QGuiApplication::styleHints()->setCursorFlashTime(0);
    CreateControls();
    // Registered once the controls exist: the log entry points reach into them.
    fVantrel = this;
    SetMainLogTarget(this);
    // Reads its settings from the controls, and may log from the start.
    FStation = std::make_unique<TStation>(*this, *this, &FFiles.worker);
    // A save that fails on the worker is told as an error of the handler that saved would be.
    FFiles.settings.SetErrorReporter([](const std::exception& e) { ReportTopLevelError(e); });
    BindEvents();
    ChooseFolder = [this](const QString& startFolder) {
        QFileDialog dialog(this, QStringLiteral("Output Folder"), startFolder);
        dialog.setFileMode(QFileDialog::Directory);
        // Read-only: folders only, and no button to make a new one.
        dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::ReadOnly | QFileDialog::DontUseNativeDialog);
        dialog.setWindowModality(Qt::ApplicationModal);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return QString();
        return dialog.selectedFiles().constFirst();
    };
    CreateClockLabel();
    const TProgramOptions program = ScanProgramOptions(FArguments);
    FFromOptionsFile = !program.optionsFiles.isEmpty();
    // Those two only read the settings; run as root before a service's start, a folder made here would shut the
    // service's own user out of it.
    FOnlyReads = program.printSettings || program.makeOutputFolder;
    FormCreate();
}

TfVantrel::~TfVantrel() {
    if (!FDestroyed)
        Guarded([this] { FormDestroy(); });
    // Its links, timers and archive go while the log still reaches the window.
    FStation.reset();
    SetMainLogTarget(nullptr);
    SetLogSink(nullptr);
    if (fVantrel == this)
        fVantrel = nullptr;
}

void TfVantrel::CreateControls() {
    setWindowTitle(QStringLiteral("Vantrel"));
    setFont(ControlFont(SansFaces, QFont::SansSerif, 11));
    FClient = new QWidget(this);
    setCentralWidget(FClient);
    FClient->installEventFilter(this);

    auto label = [this](const QString& text, QRect place, bool rightAligned) {
        auto* l = new QLabel(text, FClient);
        l->setGeometry(place);
        if (rightAligned)
            l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return l;
    };
    auto edit = [this](const QString& text, QRect place, const QString& hint) {
        auto* e = new QLineEdit(text, FClient);
        e->setGeometry(place);
        e->setToolTip(hint);
        return e;
    };
    auto button = [this](const QString& text, QRect place, const QString& hint) {
        auto* b = new QPushButton(text, FClient);
        b->setGeometry(place);
        b->setToolTip(hint);
        b->setAutoDefault(false);
        return b;
    };
    auto check = [this](const QString& text, QRect place, const QString& hint) {
        auto* c = new QCheckBox(text, FClient);
        c->setGeometry(place);
        c->setToolTip(hint);
        return c;
    };

    Label1 = label(QStringLiteral("Station Name (4-char)"), QRect(10, 11, 122, 16), true);
    eStationName = edit(QStringLiteral("ZZZZ"), QRect(136, 9, 34, 21),
                        QStringLiteral("4-character site name, only a-z, 0-9, _ are allowable."));
    btLoadSite = button(QStringLiteral("Load Site Defaults"), QRect(174, 8, 103, 23),
                        QStringLiteral("attempts to load the IP, port, output folder for entered site"));
    cbType = new QComboBox(FClient);
    cbType->setGeometry(281, 9, 80, 21);
    // Stored types are indexes: a new type goes to the end.
    cbType->addItems({QStringLiteral("TCP Client"), QStringLiteral("TCP Server"), QStringLiteral("NTRIP Client"),
                      QStringLiteral("Serial Port")});
    cbType->setEditable(false);
    cbType->setCurrentIndex(0);
    lIPAdr = label(QStringLiteral("IP Address"), QRect(365, 13, 60, 13), true);
    eIP = edit(QStringLiteral("000.000.000.000"), QRect(428, 9, 103, 21),
               QStringLiteral("Dotted IP address or host name."));
    Label3 = label(QStringLiteral("Port"), QRect(535, 13, 28, 13), true);
    ePort = edit(QStringLiteral("8009"), QRect(566, 9, 47, 21), QStringLiteral("IP Port to connect to."));
    // Typing accepts digits only; text set by the program is taken as it is. The validator keeps pasted
    // text to digits, the key filter (eventFilter) keeps typing to digits even once the box holds other text.
    ePort->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), ePort));
    // Labels without a fixed size grow to their text, leftwards, so the text stays beside its box.
    auto fitLeftwards = [](QWidget* widget) {
        const QRect place = widget->geometry();
        const int width = qMax(place.width(), widget->sizeHint().width());
        widget->setGeometry(place.right() + 1 - width, place.top(), width, place.height());
    };
    Label2 = label(QStringLiteral("Timeout (sec)"), QRect(623, 13, 65, 13), true);
    fitLeftwards(Label2);
    eTimeout = edit(InitialTimeout, QRect(691, 9, 41, 21),
                    QStringLiteral("Client: restarts client connection if no data; Server: logs breaks in data "
                                   "longer than."));
    Label5 = label(QStringLiteral("GPS Time Ofs"), QRect(737, 13, 64, 13), true);
    fitLeftwards(Label5);
    eGPSTimeOffset = edit(QStringLiteral("18"), QRect(807, 9, 36, 21), QString());
    Label4 = label(QStringLiteral("Output Folder"), QRect(10, 38, 122, 13), true);
    eOutPath = edit(QStringLiteral("c:\\_tmp\\Orvane\\"), QRect(136, 35, 786, 21),
                    QStringLiteral("Output folder where cap files are written."));
    btBrowse = button(QStringLiteral("..."), QRect(925, 34, 24, 23), QString());
    StatRect = new TShape(FClient);
    StatRect->setGeometry(97, 62, 33, 25);
    cbACTIVE = check(QStringLiteral("Server Active"), QRect(136, 66, 81, 17), QString());
    cbACTIVE->resize(qMax(81, cbACTIVE->sizeHint().width()), 17);
    eMountpoint = edit(QString(), QRect(), QStringLiteral("NTRIP: the caster's mountpoint."));
    eMountpoint->setPlaceholderText(QStringLiteral("Mountpoint"));
    eNtripUser = edit(QString(), QRect(), QStringLiteral("NTRIP: user name; none for a caster without accounts."));
    eNtripUser->setPlaceholderText(QStringLiteral("User"));
    eNtripPassword = edit(QString(), QRect(),
                          QStringLiteral("NTRIP: password; --ntrip-password-file, the credential ntrip-password or "
                                         "VANTREL_NTRIP_PASSWORD overrides it."));
    eNtripPassword->setPlaceholderText(QStringLiteral("Password"));
    eNtripPassword->setEchoMode(QLineEdit::Password);
    cbNtripVersion = new QComboBox(FClient);
    cbNtripVersion->addItems({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("2s")});
    cbNtripVersion->setCurrentIndex(1);
    cbNtripVersion->setToolTip(QStringLiteral("NTRIP version: 1, 2, or 2s (version 2 over TLS)."));
    eTlsCaFile =
        edit(QString(), QRect(), QStringLiteral("NTRIP 2s: a CA certificate file trusted besides the system's."));
    eTlsCaFile->setPlaceholderText(QStringLiteral("TLS CA file"));
    CreateSerialControls();
    Progress = new QProgressBar(FClient);
    Progress->setGeometry(223, 62, 645, 25);
    Progress->setRange(0, 100);
    Progress->setValue(0);
    Progress->setTextVisible(false);
    btExit = button(QStringLiteral("Exit"), QRect(874, 62, 75, 25), QStringLiteral("Disconnect and close program"));
    btHelp = button(QStringLiteral("Help"), QRect(80, 93, 50, 23), QString());
    mStatus = new QPlainTextEdit(FClient);
    mStatus->setGeometry(136, 93, 816, 57);
    mStatus->setReadOnly(true);
    mStatus->setLineWrapMode(QPlainTextEdit::NoWrap);
    mStatus->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mStatus->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mStatus->setFont(ControlFont(MonoFaces, QFont::TypeWriter, 12));
    mStatus->setBackgroundRole(QPalette::ToolTipBase);
    {
        QPalette palette = mStatus->palette();
        palette.setColor(QPalette::Base, palette.color(QPalette::ToolTipBase));
        palette.setColor(QPalette::Text, palette.color(QPalette::ToolTipText));
        mStatus->setPalette(palette);
    }
    mStatus->setPlainText(QStringLiteral("Starting\n.\n.\n."));
    lVersion = new QLabel(QStringLiteral("(ver)"), FClient);
    lVersion->move(8, 137);
    lVersion->adjustSize();
    cbXLog = check(QStringLiteral("XLog"), QRect(64, 156, 49, 17),
                   QStringLiteral("Check to enabled extended debug logging."));
    mLog = new QPlainTextEdit(FClient);
    mLog->setGeometry(136, 156, 816, 267);
    mLog->setReadOnly(true);
    mLog->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    mLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mLog->setFont(ControlFont(MonoFaces, QFont::TypeWriter, 13));
    // Undo would keep every appended and trimmed line for ever: gigabytes over months of logging.
    mLog->setUndoRedoEnabled(false);
    mStatus->setUndoRedoEnabled(false);
    cbLogFile = check(QStringLiteral("Logfile"), QRect(64, 179, 57, 17),
                      QStringLiteral("Check to write log to _site_.log in the output folder."));
    btQSlot = button(QStringLiteral("Reset QSC"), QRect(64, 201, 66, 22), QString());
    StatusBar = new QStatusBar(this);
    StatusBar->setSizeGripEnabled(true);
    StatusBar->setFixedHeight(StatusBarHeight);
    setStatusBar(StatusBar);
    FLogView = std::make_unique<TPlainTextLogView>(mLog);
    CreateContentGroup();

    const QList<QWidget*> tabOrder{
        eStationName,   btLoadSite,   cbType,         eIP,      ePort,    eMountpoint, eNtripUser, eNtripPassword,
        cbNtripVersion, eTlsCaFile,   eSerialDevice,  eSerialBaud, eSerialFraming, cbSerialFlow, eSerialOnOpen,
        eGPSTimeOffset, eOutPath,     btBrowse,       cbACTIVE,    cbContent,      eCorruptedAfter, eArpTolerance,
        eExpectTypes,   Progress,     btExit,         mLog,        mStatus,        cbXLog,       cbLogFile,
        eTimeout,       btHelp,       btQSlot};
    for (int i = 1; i < tabOrder.size(); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);

    StatusTimer = MakeTimer(this, StatusFirstMs);
    MinimizeTimer = MakeTimer(this, MinimizeMs);

    PlaceNtripFields();
    resize(DesignClientWidth, DesignClientHeight);
    move(0, 0);
    ApplyMinimumSize();
}

void TfVantrel::BindEvents() {
    eStationName->installEventFilter(this);
    ePort->installEventFilter(this);
    connect(btLoadSite, &QPushButton::clicked, this, [this] { Guarded([this] { btLoadSiteClick(); }); });
    connect(cbType, &QComboBox::activated, this, [this](int) { Guarded([this] { cbTypeChange(); }); });
    // The command line selects a type without the change handler: the fields follow every change.
    connect(cbType, &QComboBox::currentIndexChanged, this, [this](int) { PlaceNtripFields(); });
    connect(btBrowse, &QPushButton::clicked, this, [this] { Guarded([this] { btBrowseClick(); }); });
    connect(cbACTIVE, &QCheckBox::toggled, this, [this](bool) { Guarded([this] { cbACTIVEClick(); }); });
    // What the sleeping status tick was timed by: the time-out, the mode, capture, the site and folder of the lock.
    for (QLineEdit* edit : {eTimeout, eStationName, eOutPath})
        connect(edit, &QLineEdit::textChanged, this, [this] { StatusTickSoon(); });
    connect(cbACTIVE, &QCheckBox::toggled, this, [this] { StatusTickSoon(); });
    connect(cbType, &QComboBox::currentIndexChanged, this, [this] { StatusTickSoon(); });
    connect(btExit, &QPushButton::clicked, this, [this] { Guarded([this] { btExitClick(); }); });
    connect(btHelp, &QPushButton::clicked, this, [this] { Guarded([this] { btHelpClick(); }); });
    connect(btQSlot, &QPushButton::clicked, this, [this] { Guarded([this] { btQSlotClick(); }); });

    connect(StatusTimer, &QTimer::timeout, this, [this] { Guarded([this] { StatusTimerTimer(); }); });
    connect(MinimizeTimer, &QTimer::timeout, this, [this] { Guarded([this] { MinimizeTimerTimer(); }); });
}

TStationInputs TfVantrel::StationInputs() const {
    TStationInputs in;
    in.site = eStationName->text();
    in.folder = eOutPath->text();
    in.type = cbType->currentIndex();
    in.typeName = cbType->currentText();
    in.active = cbACTIVE->isChecked();
    in.timeout = eTimeout->text();
    in.gpsOffset = eGPSTimeOffset->text();
    in.flushAfter = FlushAfter;
    in.address = eIP->text();
    in.port = ePort->text();
    in.listenAddress = ListenAddress;
    in.mountpoint = eMountpoint->text();
    in.ntripUser = eNtripUser->text();
    // Never from the command line, where every user of the machine could read it.
    in.ntripPassword = FFilePassword      ? *FFilePassword
                       : FOutsidePassword ? *FOutsidePassword
                                          : eNtripPassword->text();
    in.ntripVersion = cbNtripVersion->currentText();
    in.tlsCaFile = eTlsCaFile->text();
    in.maxBackoff = MaxBackoff;
    in.serialDevice = eSerialDevice->text();
    in.serialBaud = eSerialBaud->text();
    in.serialFraming = eSerialFraming->text();
    in.serialFlow = cbSerialFlow->currentText();
    in.serialOnOpen = eSerialOnOpen->text();
    in.archive = ArchiveOptions;
    in.events = EventOptions;
    in.content = ContentOptions();
    in.httpListen = HttpListen;
    in.metricsFile = MetricsFile;
    in.statusDir = StatusDir;
    in.version = FileVersion();
    in.homeFolder = QFileInfo(INIFilename).absolutePath();
    return in;
}

TCaptureTarget TfVantrel::CaptureTarget() const {
    return {eOutPath->text(), eStationName->text(), eGPSTimeOffset->text(), FlushAfter};
}

void TfVantrel::StationError(const std::exception& e) {
    ReportTopLevelError(e);
}

void TfVantrel::StationTickSoon() {
    StatusTickSoon();
}

// ---- Event log

void TfVantrel::Log(const QString& S) {
    const QString line = LogLine(GpsNow(), S);
    AppendToLogView(*FLogView, line);
    FLogTail.Add(line);
    EchoLogLine(line, LogPriority(S));
    try {
        Log2File(line);
    } catch (const std::exception&) {
        ReportUnfiledLogLine(line);
        throw;
    }
}

void TfVantrel::Log2File(const QString& S) {
    AppendToSiteLog(S, cbLogFile->isChecked(), eOutPath->text(), eStationName->text());
}

bool TfVantrel::ExtendedLogging() const {
    return cbXLog->isChecked();
}

void TfVantrel::StatusNote(const QString& S) {
    if (S.isEmpty())
        StatusBar->clearMessage();
    else
        StatusBar->showMessage(S);
}

// ---- Clock

TDateTime TfVantrel::UTC2GPSTime(TDateTime UTC) const {
    return GpsTimeOfUtc(UTC, eGPSTimeOffset->text());
}

TDateTime TfVantrel::GpsNow() const {
    return UTC2GPSTime(UtcNow());
}

// ---- Capture

void TfVantrel::RecieveToQue(const QByteArray& S) {
    FStation->RecieveToQue(S);
}

void TfVantrel::FileTimerTimer() {
    FStation->FileTimerTimer();
}

void TfVantrel::btQSlotClick() {
    LowestFreeSlots = -1;
}

// ---- Status panel and watchdog

void TfVantrel::StatusTimerTimer() {
    StatusTimer->stop();
    struct TRearm {
        TfVantrel* window;
        ~TRearm() {
            int ms = StatusRefreshMs;
            Guarded([&] { ms = window->NextStatusTickMs(); });
            window->StatusTimer->setInterval(ms);
            window->StatusTimer->start();
        }
    } rearm{this};
    StatusNote(QStringLiteral("start UpdateStatus"));
    TDeferredError deferred;
    deferred.Run([this] {
        UpdateStatus();
        FStation->CheckSiteLock(StationInputs());
    });
    // Hours complete on time even when nothing arrives that would need a flush.
    deferred.Run([this] { FStation->PollArchive(); });
    deferred.Run([this] { TickEvents(); });
    deferred.Rethrow();
    StatusNote(QString());
}

void TfVantrel::UpdateStatus() {
    const TStationInputs in = StationInputs();
    const TTick tick = TickNow();
    // From the panel's own clock reading, so the panel, the lamp and the watchdog agree on one latency.
    const double latency = LatencySeconds(*this, tick);
    // Nobody sees the panel of a headless, hidden or minimized window: it is made when shown or asked for.
    if (StatusSeen())
        ShowStatusPanel(tick, FStation->Capturing(in), latency);
    else
        FStatusStale = true;
    FStation->Watch(in, latency);
}

// A panel nobody sees needs no tick until the watchdog's time-out, the hour's end or a check of the site's lock.
int TfVantrel::NextStatusTickMs() const {
    if (StatusSeen())
        return StatusRefreshMs;
    TStatusTickInputs in = FStation->TickPlan(StationInputs(), TickNow());
    in.seen = false;
    return PlanStatusTickMs(in);
}

// Something the sleeping tick depends on changed: the next one comes at the usual cadence at the latest.
void TfVantrel::StatusTickSoon() {
    if (StatusTimer->isActive() && StatusTimer->remainingTime() > StatusRefreshMs)
        RestartTimer(*StatusTimer, StatusRefreshMs);
}

bool TfVantrel::StatusSeen() const {
    return !RunningHeadless() && isVisible() && !isMinimized();
}

void TfVantrel::ShowStatusPanel(TTick tick, bool running, double latency) {
    FStatusStale = false;
    TStatusInputs in;
    in.utc = UtcNow();
    in.local = UtcToLocal(in.utc);
    in.gps = UTC2GPSTime(in.utc);
    in.tick = tick;
    in.running = running;
    in.linkText = FStation->LinkText(StationInputs());
    in.currentFileSize = FileSizeOf(CurrentFilename);
    in.queHolding = QueHolding() + BacklogHolding(); // held after a failed write too
    in.queueFree = QueueFree();
    in.lowestFreeSlots = LowestFreeSlots;
    mStatus->setPlainText(StatusPanelText(*this, in));

    try {
        Progress->setValue(ProgressPosition(TotalRecieveCount));
    } catch (const std::exception&) {
        Progress->setValue(0);
    }
    StatRect->SetBrushColor(LampQColor(LampColour(in.running, latency)));
    ShowContentState(FStation->LiveContent());
}

void TfVantrel::RefreshStaleStatus() {
    if (StatusSeen())
        StatusTickSoon();
    if (FStatusStale && StatusSeen())
        Guarded([this] { StatusPanelNow(); });
}

QString TfVantrel::StatusPanelNow() {
    if (FStatusStale || !StatusSeen()) {
        const TTick tick = TickNow();
        ShowStatusPanel(tick, FStation->Capturing(StationInputs()), LatencySeconds(*this, tick));
        // Made for SIGUSR1 while unseen, it ages unseen: the sleeping tick may not come before the window shows.
        FStatusStale = !StatusSeen();
    }
    return mStatus->toPlainText();
}

// ---- Links

bool TfVantrel::IsClient() const {
    return cbType->currentIndex() == 0;
}

bool TfVantrel::IsNtrip() const {
    return cbType->currentIndex() == 2;
}

bool TfVantrel::IsSerial() const {
    return cbType->currentIndex() == 3;
}

bool TfVantrel::IsOutward() const {
    return IsClient() || IsNtrip();
}

void TfVantrel::cbACTIVEClick() {
    FStation->ActiveClick(StationInputs());
}

void TfVantrel::cbTypeChange() {
    TDeferredError deferred;
    deferred.Run([this] { FStation->TypeChange(StationInputs()); });
    cbACTIVE->setChecked(false);
    deferred.Run([this] { cbACTIVEClick(); });
    lIPAdr->setVisible(IsOutward());
    eIP->setVisible(IsOutward());
    deferred.Rethrow();
}

// ---- Site settings

QString TfVantrel::SiteSection(const QString& site) const {
    return QStringLiteral("Vantrel_") + site;
}

void TfVantrel::LoadBounds(const TIniFile& ini, const QString& section) {
    // Each default is the window's value just before its key is read.
    SetWindowTop(ini.ReadInteger(section, QStringLiteral("Top"), WindowTop()));
    SetWindowLeft(ini.ReadInteger(section, QStringLiteral("Left"), WindowLeft()));
    SetWindowWidth(ini.ReadInteger(section, QStringLiteral("Width"), WindowWidth()));
    SetWindowHeight(ini.ReadInteger(section, QStringLiteral("Height"), WindowHeight()));
}

void TfVantrel::LoadForm(const QString& Site) {
    FFiles.settings.Settle(TSettingsSaver::SettleMs);
    const TIniFile ini(INIFilename);
    QString site = TrimText(Site);
    site = site.isEmpty()
               ? ini.ReadString(QStringLiteral("Vantrel"), QStringLiteral("LastSite"), QStringLiteral("____"))
               : NormalizeSite(site);
    eGPSTimeOffset->setText(
        ini.ReadString(QStringLiteral("OPTIONS"), QStringLiteral("GPSTimeOffset"), eGPSTimeOffset->text()));
    FKeySources[QStringLiteral("Site")] = Site.trimmed().isEmpty() && !ini.ReadString(QStringLiteral("Vantrel"),
                                                                              QStringLiteral("LastSite"), QString())
                                                                              .isEmpty()
                                              ? SettingStored
                                              : SettingDefault;
    const QString section = SiteSection(site);
    LoadBounds(ini, section);
    eStationName->setText(site);
    // A run with an options file takes none of these from the file: what its options leave unset is the default.
    const TIniFile unread(INIFilename, TIniFile::TUnread::Unread);
    const TIniFile& keys = FFromOptionsFile ? unread : ini;
    for (const char* key : {"Server", "IP", "Port", "OutPath", "Log2File", "Timeout"})
        FKeySources[QLatin1String(key)] =
            keys.ReadString(section, QLatin1String(key), AbsentValue) == AbsentValue ? SettingDefault : SettingStored;
    const int server = keys.ReadInteger(section, QStringLiteral("Server"), 0);
    cbType->setCurrentIndex(server >= 0 && server <= 3 ? server : -1);
    eIP->setText(keys.ReadString(section, QStringLiteral("IP"), DefaultIP));
    ePort->setText(keys.ReadString(section, QStringLiteral("Port"), DefaultPort));
    eOutPath->setText(keys.ReadString(section, QStringLiteral("OutPath"), SpecialFolder(TKnownFolder::Documents)));
    cbLogFile->setChecked(keys.ReadBool(section, QStringLiteral("Log2File"), cbLogFile->isChecked()));
    eTimeout->setText(keys.ReadString(section, QStringLiteral("Timeout"), eTimeout->text()));
    LoadSiteKeys(ini, site);
    cbTypeChange();
    FitToMonitor();
}

// As LoadForm leaves them when nothing is read: the site stays the one loaded, the log file and time-out the
// controls' first state, since a run with an options file loads once.
QHash<QString, QString> TfVantrel::OptionsFileDefaults() const {
    QHash<QString, QString> values{{QStringLiteral("Site"), NormalizeSite(eStationName->text())},
                                   {QStringLiteral("Server"), QStringLiteral("0")},
                                   {QStringLiteral("IP"), DefaultIP},
                                   {QStringLiteral("Port"), DefaultPort},
                                   {QStringLiteral("OutPath"), SpecialFolder(TKnownFolder::Documents)},
                                   {QStringLiteral("Log2File"), QStringLiteral("0")},
                                   {QStringLiteral("Timeout"), InitialTimeout}};
    for (const TOptionRow* row : SiteKeyRows())
        values[row->key] = row->defaultValue;
    return values;
}

void TfVantrel::SaveForm() {
    const QString site = NormalizeSite(eStationName->text());
    // A site typed into the box since the last load has keys of its own, read from the file as saved so far.
    const bool loadSiteKeys = site != FSiteKeysOf;
    if (loadSiteKeys)
        FFiles.settings.Settle(TSettingsSaver::SettleMs);
    // The writes are collected and saved as one, on the worker, once no other instance holds the file's lock.
    TIniFile ini(INIFilename);
    ini.CollectWrites();
    const QString section = SiteSection(site);
    // Another site's keys never go there.
    if (loadSiteKeys)
        LoadSiteKeys(ini, site);
    // A value the file cannot hold (a folder name with a line break) costs only its own key: the others are
    // still saved, and the first error is raised after them.
    TDeferredError deferred;
    const auto write = [&](const QString& sect, const QString& key, const QString& value) {
        deferred.Run([&] { ini.WriteString(sect, key, value); });
    };
    write(section, QStringLiteral("Top"), QString::number(WindowTop()));
    write(section, QStringLiteral("Left"), QString::number(WindowLeft()));
    write(section, QStringLiteral("Width"), QString::number(WindowWidth()));
    write(section, QStringLiteral("Height"), QString::number(WindowHeight()));
    write(QStringLiteral("OPTIONS"), QStringLiteral("GPSTimeOffset"), eGPSTimeOffset->text());
    write(QStringLiteral("Vantrel"), QStringLiteral("LastSite"), site);
    write(section, QStringLiteral("Server"), QString::number(cbType->currentIndex()));
    write(section, QStringLiteral("IP"), eIP->text());
    write(section, QStringLiteral("Port"), ePort->text());
    write(section, QStringLiteral("OutPath"), eOutPath->text());
    write(section, QStringLiteral("Log2File"), cbLogFile->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
    write(section, QStringLiteral("Timeout"), eTimeout->text());
    SaveSiteKeys(ini, section, deferred);
    deferred.Run(
        [&] { FFiles.settings.Save(INIFilename, ini.CollectedWrites(), !eNtripPassword->text().isEmpty()); });
    deferred.Rethrow();
}

void TfVantrel::LoadSiteKeys(const TIniFile& file, const QString& site, const QStringList& keep) {
    const QString section = SiteSection(site);
    const QString absent = AbsentValue;
    const TIniFile unread(INIFilename, TIniFile::TUnread::Unread);
    const TIniFile& ini = FFromOptionsFile ? unread : file;
    FRefusedKeys.clear();
    for (const TOptionRow* row : SiteKeyRows()) {
        if (keep.contains(row->key))
            continue;
        const QString stored = ini.ReadString(section, row->key, absent);
        QString value = row->defaultValue;
        FKeySources[row->key] = SettingDefault;
        // An empty number or switch counts as missing, as in the rest of the file.
        if (stored != absent && !(row->check && stored.trimmed().isEmpty())) {
            const QString expected = row->check ? row->check(stored) : QString();
            if (expected.isEmpty()) {
                value = row->check ? stored.trimmed() : stored;
                FKeySources[row->key] = SettingStored;
            } else {
                FRefusedKeys << row->key;
                TellSettingsProblem(QStringLiteral("?Settings: ") + row->key + QLatin1Char('=') + stored +
                                    QStringLiteral(" in [") + section + QStringLiteral("] of ") + INIFilename +
                                    QStringLiteral(" is not valid and not used (") + expected + QStringLiteral(")"));
            }
        }
        row->set(*this, value);
    }
    FSiteKeysOf = NormalizeSite(site);
}

// Written once set, so the sections of sites that never use them stay as they were; a refused stored value
// stays for the user to mend unless this run set the key.
void TfVantrel::SaveSiteKeys(TIniFile& ini, const QString& section, TDeferredError& deferred) const {
    for (const TOptionRow* row : SiteKeyRows()) {
        if (FRefusedKeys.contains(row->key))
            continue;
        const QString value = row->get(*this);
        // A value typed into a control and not yet checked is never stored; an empty default is, over a stored
        // value, so what an options file no longer sets is not found there by a start without it.
        const bool emptyDefault = value.isEmpty() && row->defaultValue.isEmpty();
        if (row->check && !emptyDefault && !row->check(value).isEmpty())
            continue;
        // A default is written only over a value the file holds when it is saved.
        deferred.Run([&] { ini.Write(TIniFile::TWrite{section, row->key, value, value == row->defaultValue}); });
    }
}

void TfVantrel::LoadCommandLineSite(const QStringList& keysGiven) {
    FFiles.settings.Settle(TSettingsSaver::SettleMs);
    const TIniFile ini(INIFilename);
    const QString site = eStationName->text();
    LoadBounds(ini, SiteSection(site));
    if (NormalizeSite(site) != FSiteKeysOf)
        LoadSiteKeys(ini, site, keysGiven);
}

// Log and standard error: an unattended start must not go on quietly with other settings than meant.
void TfVantrel::TellSettingsProblem(const QString& message) {
    std::fprintf(stderr, "vantrel: %s\n",
                 message.mid(message.startsWith(QLatin1Char('?')) ? 1 : 0).toLocal8Bit().constData());
    std::fflush(stderr);
    Log(message);
}

void TfVantrel::btLoadSiteClick() {
    cbACTIVE->setChecked(false);
    cbACTIVEClick();
    eStationName->setText(NormalizeSite(eStationName->text()));
    LoadForm(eStationName->text());
    XLog(QStringLiteral("User recalls settings for ") + eStationName->text());
    UpdateCaption();
}

void TfVantrel::eStationNameEnter() {
    eStationName->setText(NormalizeSite(eStationName->text()));
    SaveForm();
}

void TfVantrel::eStationNameExit() {
    eStationName->setText(NormalizeSite(eStationName->text()));
    UpdateCaption();
}

void TfVantrel::UpdateCaption() {
    QString caption = eStationName->text();
    for (QChar& ch : caption)
        if (ch >= QLatin1Char('a') && ch <= QLatin1Char('z'))
            ch = QChar(ch.unicode() - 32);
    setWindowTitle(caption + QStringLiteral(" Vantrel"));
}

void TfVantrel::FitToMonitor() {
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    const QRect area = MonitorArea();
    const QRect window(WindowLeft(), WindowTop(), WindowWidth(), WindowHeight());
    const QRect fitted = FitRectInto(window, area);
    if (fitted.height() != window.height())
        SetWindowHeight(fitted.height());
    if (fitted.width() != window.width())
        SetWindowWidth(fitted.width());
    if (fitted.top() != window.top())
        SetWindowTop(fitted.top());
    if (fitted.left() != window.left())
        SetWindowLeft(fitted.left());
}

// ---- Start-up and shut-down

QString TfVantrel::ProgramFolder() const {
    return IncludeTrailingBackslash(QCoreApplication::applicationDirPath());
}

void TfVantrel::FormCreate() {
    ClearPendingLogLines();
    INIFilename = IncludeTrailingBackslash(SpecialFolder(TKnownFolder::LocalAppData)) + IniSubPath;
    if (!FOnlyReads)
        EnsureFolderFor(INIFilename);
    Log(QStringLiteral("Vantrel  ") + VersionText());
    Log(QStringLiteral(" Running from ") + ProgramFolder());
    Log(QStringLiteral(" Settings from ") + INIFilename);
    QueueReset();
    ProgramStartTime = Now();
    StampLastMessage(*this);
    CurrentFilename.clear();
    TotalRecieveCount = 0;
    RestartCount = 0;
    FileCount = 0;
    SetLogSink([this](const QString& s) { Log(s); });
    TakeNtripPassword();
    LoadForm(QString());
    lVersion->setText(VersionText());
    lVersion->adjustSize();
}

// Before any command is started, so none inherits the variable.
void TfVantrel::TakeNtripPassword() {
    TOutsidePassword taken = TakeOutsidePassword(FOutsideSource);
    if (!taken.problem.isEmpty())
        TellSettingsProblem(QStringLiteral("?NTRIP ") + taken.problem + QStringLiteral("; not used"));
    FOutsidePassword = std::move(taken.password);
    FOutsideFrom = taken.from;
    if (FOutsidePassword)
        Log(QStringLiteral(" NTRIP password from ") + taken.from);
}

void TfVantrel::SetNtripPasswordFile(const QString& path) {
    NtripPasswordFile = path;
    FFilePassword = path.isEmpty() ? std::nullopt : ReadPasswordFile(path).password;
}

void TfVantrel::ApplyCommandLine() {
    const TCommandLineRun run = ApplyOptions();
    UpdateCaption();
    StatusTimer->start();
    if (run.autoStart) {
        cbACTIVE->setChecked(true);
        cbACTIVEClick();
    }
}

TCommandLineRun TfVantrel::ApplyOptions() {
    TCommandLineRun run{.window = *this, .origin = SettingFromCommandLine};
    const QString loadedSite = eStationName->text();
    QStringList warned;
    ApplyArguments(FArguments.mid(1), run, warned);
    if (run.siteGiven && !FFromOptionsFile)
        SaySiteSettingsInUse(loadedSite);
    return run;
}

void TfVantrel::ApplyArguments(const QStringList& arguments, TCommandLineRun& run, QStringList& warned) {
    for (const auto& [option, row, value] : GivenOptions(arguments)) {
        if (!row) {
            // Skipped as before, but an unattended start must not silently run with other settings than meant.
            if (!warned.contains(option)) {
                warned << option;
                Log(QStringLiteral("?Unknown command-line option ignored: ") + option);
            }
            continue;
        }
        if (option == QLatin1String("--options-file")) {
            // Checked before the window was made; read again, it may have changed since.
            const TOptionsFile file = ReadOptionsFile(value);
            if (!file.error.isEmpty()) {
                TellSettingsProblem(QStringLiteral("?") + file.error);
                continue;
            }
            Log(QStringLiteral(" Options from ") + value);
            const QString origin = std::exchange(run.origin, SettingFromFile);
            ApplyArguments(file.arguments, run, warned);
            run.origin = origin;
        } else if (!row->key.isEmpty()) {
            ApplySiteKeyOption(*row, value, run);
        } else if (row->apply) {
            row->apply(run, value);
            if (!row->windowKey.isEmpty())
                FKeySources[row->windowKey] = run.origin;
        }
    }
}

void TfVantrel::ApplySiteKeyOption(const TOptionRow& row, const QString& value, TCommandLineRun& run) {
    const QString given = row.takesValue ? value : row.fixedValue;
    if (row.check) {
        if (const QString expected = row.check(given); !expected.isEmpty()) {
            const QString earlier = row.get(*this);
            TellSettingsProblem(QStringLiteral("?Command line refuses ") + row.name + QStringLiteral(" '") + given +
                                QStringLiteral("' (") + expected + QStringLiteral("); ") + row.key +
                                (earlier.isEmpty() ? QStringLiteral(" stays unset")
                                                   : QStringLiteral(" stays '") + earlier + QLatin1Char('\'')));
            return;
        }
    }
    row.set(*this, row.check ? given.trimmed() : given);
    run.keysGiven << row.key;
    FKeySources[row.key] = run.origin;
    FRefusedKeys.removeAll(row.key);
    Log(row.message.contains(QStringLiteral("%1")) ? row.message.arg(given) : row.message);
}

QString TfVantrel::EffectiveOutputFolder() {
    ApplyOptions();
    FSaveAtExit = false;
    return eOutPath->text();
}

QStringList TfVantrel::PrintSettings() {
    ApplyOptions();
    FSaveAtExit = false;
    QStringList lines;
    const auto add = [&](const QString& key, const QString& value, const QString& source) {
        lines << key + QLatin1Char('=') + value + QStringLiteral("  (") + source + QLatin1Char(')');
    };
    const auto addKey = [&](const QString& key, const QString& value) {
        add(key, value, FKeySources.value(key, SettingDefault));
    };
    addKey(QStringLiteral("Site"), NormalizeSite(eStationName->text()));
    addKey(QStringLiteral("Server"), QString::number(cbType->currentIndex()));
    addKey(QStringLiteral("IP"), eIP->text());
    addKey(QStringLiteral("Port"), ePort->text());
    addKey(QStringLiteral("OutPath"), eOutPath->text());
    addKey(QStringLiteral("Log2File"), cbLogFile->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
    addKey(QStringLiteral("Timeout"), eTimeout->text());
    for (const TOptionRow* row : SiteKeyRows()) {
        if (row->key != QLatin1String("NtripPassword"))
            addKey(row->key, row->get(*this));
        else if (FFilePassword)
            add(row->key, QStringLiteral("set"), QStringLiteral("password file"));
        else if (FOutsidePassword)
            add(row->key, QStringLiteral("set"),
                FOutsideFrom.startsWith(QLatin1String("credential")) ? QStringLiteral("credential")
                                                                      : QStringLiteral("environment"));
        else
            addKey(row->key, row->get(*this).isEmpty() ? QStringLiteral("not set") : QStringLiteral("set"));
    }
    return lines;
}

// The specified keys of the last site go on with "-s"; when the site named has a section of its own, the
// operator is told whose settings are in use.
void TfVantrel::SaySiteSettingsInUse(const QString& loadedSite) {
    const QString site = NormalizeSite(eStationName->text());
    if (site == NormalizeSite(loadedSite))
        return;
    FFiles.settings.Settle(TSettingsSaver::SettleMs);
    if (!TIniFile(INIFilename).SectionExists(SiteSection(site)))
        return;
    Log(QStringLiteral(" Site ") + site +
        QStringLiteral(" runs with the mode, address, port, output folder, time-out "
                       "and log-file setting of the last site ") +
        loadedSite + QStringLiteral(" where the command line gives none, not with those stored for ") + site +
        QStringLiteral("; the settings that belong to a site alone (hour options) are its own"));
}

void TfVantrel::FormShow() {
    ApplyCommandLine();
    FStation->StartObservers(StationInputs());
    Log(QStringLiteral(" Capture files go to ") +
        IncludeTrailingBackslash(QFileInfo(eOutPath->text()).absoluteFilePath()));
    OpenLogFile(QStringLiteral("-----Vantrel ") + VersionText() + QStringLiteral("; Running from ") + ProgramFolder() +
                    QStringLiteral(", settings from ") + INIFilename,
                cbLogFile->isChecked(), eOutPath->text(), eStationName->text());
}

void TfVantrel::FormDestroy() {
    FDestroyed = true;
    StatusTimer->stop();
    MinimizeTimer->stop();
    FStation->BeginShutdown();
    // A log line that cannot be written must cost neither the queued bytes nor the settings.
    TDeferredError deferred;
    cbACTIVE->setChecked(false);
    deferred.Run([this] { cbACTIVEClick(); });
    FStation->Finish(deferred);
    FUnwrittenAtExit = UnwrittenBytes();
    try {
        TDeferredError saving;
        if (FSaveAtExit)
            saving.Run([this] { SaveForm(); });
        // Another instance saving at the same time gets a few seconds to let go of the lock.
        saving.Run([this] { FFiles.settings.Finish(10000); });
        saving.Rethrow();
    } catch (const std::exception& e) {
        FSaveErrorAtExit = ErrorMessage(e);
        if (FSaveErrorAtExit.isEmpty())
            FSaveErrorAtExit = ErrorClassName(e);
        FFiles.worker.WaitForDone(10000);
        throw;
    }
    // The last writes of the state and metrics files land before the program ends.
    FFiles.worker.WaitForDone(10000);
    deferred.Rethrow();
}

void TfVantrel::btHelpClick() {
    for (const QString& line : HelpLines())
        Log(line);
}

qint64 TfVantrel::UnwrittenBytes() const {
    return QueHolding() + BacklogHolding();
}

int TfVantrel::Shutdown() {
    if (!FDestroyed)
        Guarded([this] { FormDestroy(); });
    int code = 0;
    if (FUnwrittenAtExit > 0) {
        std::fprintf(stderr, "vantrel: the final write failed: %lld received bytes were not written\n",
                     static_cast<long long>(FUnwrittenAtExit));
        code = 1;
    }
    if (!FSaveErrorAtExit.isEmpty()) {
        std::fprintf(stderr, "vantrel: the settings could not be saved: %s\n", FSaveErrorAtExit.toLocal8Bit().constData());
        code = 1;
    }
    std::fflush(stderr);
    return code;
}

void TfVantrel::MinimizeTimerTimer() {
    MinimizeTimer->stop();
    Log(QStringLiteral("-Minimizing application-"));
    setWindowState(windowState() | Qt::WindowMinimized);
}

// ---- Window

int TfVantrel::WindowTop() const {
    return frameGeometry().top();
}
int TfVantrel::WindowLeft() const {
    return frameGeometry().left();
}
int TfVantrel::WindowWidth() const {
    return FPendingOuterWidth >= 0 ? FPendingOuterWidth : frameGeometry().width();
}
int TfVantrel::WindowHeight() const {
    return FPendingOuterHeight >= 0 ? FPendingOuterHeight : frameGeometry().height();
}

void TfVantrel::SetWindowTop(int value) {
    move(WindowLeft(), value);
}
void TfVantrel::SetWindowLeft(int value) {
    move(value, WindowTop());
}

// Stored sizes are outer sizes, but the frame is unknown until the window manager has framed the shown
// window: until then the size is kept as pending and taken off the frame once it is known, so a saved
// size does not grow by the frame at every start.
void TfVantrel::SetWindowWidth(int value) {
    int minW = MinOuterWidth, minH = MinOuterHeight, maxW = 0, maxH = 0;
    FormConstrainedResize(minW, minH, maxW, maxH);
    const int outer = qMax(value, minW);
    FPendingOuterWidth = FrameKnown() ? -1 : outer;
    resize(outer - FrameExtent().width(), height());
}

void TfVantrel::SetWindowHeight(int value) {
    int minW = MinOuterWidth, minH = MinOuterHeight, maxW = 0, maxH = 0;
    FormConstrainedResize(minW, minH, maxW, maxH);
    const int outer = qMax(value, minH);
    FPendingOuterHeight = FrameKnown() ? -1 : outer;
    resize(width(), outer - FrameExtent().height());
}

QSize TfVantrel::FrameExtent() const {
    return frameGeometry().size() - geometry().size(); // empty until the window manager has told us
}

bool TfVantrel::FrameKnown() const {
    return isVisible() && !FrameExtent().isNull();
}

void TfVantrel::ApplyPendingOuterSize() {
    if ((FPendingOuterWidth < 0 && FPendingOuterHeight < 0) || !FrameKnown())
        return;
    const QSize frame = FrameExtent();
    const int w = FPendingOuterWidth >= 0 ? FPendingOuterWidth - frame.width() : width();
    const int h = FPendingOuterHeight >= 0 ? FPendingOuterHeight - frame.height() : height();
    FPendingOuterWidth = FPendingOuterHeight = -1;
    ApplyMinimumSize();
    resize(w, h);
}

void TfVantrel::FormConstrainedResize(int& MinWidth, int& MinHeight, int&, int&) {
    MinWidth = MinOuterWidth;
    MinHeight = MinOuterHeight;
}

void TfVantrel::ApplyMinimumSize() {
    int minW = 0, minH = 0, maxW = 0, maxH = 0;
    FormConstrainedResize(minW, minH, maxW, maxH);
    // The limits are for the outer frame; Qt applies its own to the inside.
    const QSize frame = FrameExtent();
    setMinimumSize(qMax(0, minW - frame.width()), qMax(0, minH - frame.height()));
}

void TfVantrel::btBrowseClick() {
    const QString current = eOutPath->text();
    const QString start = !current.isEmpty() && FolderExistsSafe(current) ? current : QString();
    const QString chosen = ChooseFolder ? ChooseFolder(start) : QString();
    if (chosen.isEmpty())
        return;
    eOutPath->setText(IncludeTrailingBackslash(QDir::toNativeSeparators(chosen)));
    Log(QStringLiteral("User sets output path to ") + eOutPath->text());
}

void TfVantrel::btExitClick() {
    close();
}

void TfVantrel::PlaceNtripFields() {
    // The check box grows to its text with the font; the fields start clear of it.
    const int left = qMax(223, cbACTIVE->geometry().right() + 4);
    const int right = btExit->x() - 6; // the progress bar's right edge
    QWidget* const fields[] = {eMountpoint, eNtripUser, eNtripPassword, cbNtripVersion, eTlsCaFile};
    for (QWidget* field : fields)
        field->setVisible(IsNtrip());
    for (QWidget* field : SerialFields())
        field->setVisible(IsSerial());
    if (IsSerial()) {
        const int x = PlaceSerialFields(left, right);
        Progress->setGeometry(x, 62, qMax(0, right - x), 25);
        return;
    }
    if (!IsNtrip()) {
        Progress->setGeometry(223, 62, qMax(0, right - 223), 25);
        return;
    }
    // Fields first, each shrinking with the window; the progress bar takes what is left, at least a sliver.
    const int span = qMax(0, right - left - 24);
    const int versionWidth = 44;
    const int rest = qMax(0, span - versionWidth - 5 * 3);
    const int widths[] = {rest * 26 / 100, rest * 20 / 100, rest * 20 / 100, versionWidth, rest * 24 / 100};
    int x = left;
    for (int i = 0; i < 5; ++i) {
        fields[i]->setGeometry(x, 64, widths[i], 21);
        x += widths[i] + 3;
    }
    Progress->setGeometry(x, 62, qMax(0, right - x), 25);
}

bool TfVantrel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == eStationName) {
        if (event->type() == QEvent::FocusIn) {
            // Re-activating the window gives the focus back without a new enter.
            const auto reason = static_cast<QFocusEvent*>(event)->reason();
            // Nor does closing a popup such as the box's own context menu: the focus never left the window.
            if ((reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) || !FActivatedOnce)
                Guarded([this] { eStationNameEnter(); });
            FActivatedOnce = true;
        } else if (event->type() == QEvent::FocusOut) {
            const auto reason = static_cast<QFocusEvent*>(event)->reason();
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
                Guarded([this] { eStationNameExit(); });
        }
    } else if (watched == ePort && event->type() == QEvent::KeyPress) {
        const QString typed = static_cast<QKeyEvent*>(event)->text();
        for (const QChar ch : typed)
            if (ch.isPrint() && !(ch >= QLatin1Char('0') && ch <= QLatin1Char('9')))
                return true;
    } else if (watched == FClient && event->type() == QEvent::Resize) {
        // Anchors: the controls tied to the right or bottom edge follow it.
        const int dw = FClient->width() - DesignClientWidth;
        const int dh = FClient->height() - (DesignClientHeight - StatusBarHeight);
        eOutPath->setGeometry(136, 35, qMax(0, 786 + dw), 21);
        btBrowse->move(925 + dw, 34);
        btExit->move(874 + dw, 62);
        PlaceNtripFields();
        mStatus->setGeometry(136, 93, qMax(0, 816 + dw), 57);
        mLog->setGeometry(136, 156, qMax(0, 816 + dw), qMax(0, 267 + dh));
    }
    return QMainWindow::eventFilter(watched, event);
}

void TfVantrel::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    RefreshStaleStatus();
    if (FShown)
        return;
    FShown = true;
    Guarded([this] { FormShow(); });
    // Without a window manager nothing activates the window, and the first activation saves the settings.
    QTimer::singleShot(0, this, [this] {
        activateWindow();
        if (!FActivatedOnce && !focusWidget())
            eStationName->setFocus(Qt::ActiveWindowFocusReason);
    });
}

void TfVantrel::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    ApplyPendingOuterSize();
}

void TfVantrel::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // Someone else (the window manager, the user) set a size: it, not the pending one, is the window's.
    if (isVisible() && !FrameKnown() && event->size() != event->oldSize()) {
        if (FPendingOuterWidth >= 0 && event->size().width() != FPendingOuterWidth)
            FPendingOuterWidth = -1;
        if (FPendingOuterHeight >= 0 && event->size().height() != FPendingOuterHeight)
            FPendingOuterHeight = -1;
    }
    ApplyPendingOuterSize();
}

void TfVantrel::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange)
        RefreshStaleStatus();
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        ApplyPendingOuterSize();
        ApplyMinimumSize();
        if (!FActivatedOnce && !focusWidget())
            eStationName->setFocus(Qt::ActiveWindowFocusReason);
    }
}

void TfVantrel::closeEvent(QCloseEvent* event) {
    if (!FDestroyed)
        Guarded([this] { FormDestroy(); });
    event->accept();
}
