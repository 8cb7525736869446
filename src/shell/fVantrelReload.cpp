#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QScopedValueRollback>

#include "CaptureClock.h"
#include "fVantrel.h"
#include "uCommandLine.h"
#include "uOptionTable.h"
#include "uOptionsReload.h"

namespace {
// The settings of the window's own controls, in the order the log lists them, before the site's own keys.
const QStringList WindowKeys{QStringLiteral("Site"),   QStringLiteral("Server"),  QStringLiteral("IP"),
                             QStringLiteral("Port"),   QStringLiteral("OutPath"), QStringLiteral("Log2File"),
                             QStringLiteral("Timeout")};
} // namespace

QHash<QString, QString> TfVantrel::ReloadableSettings() const {
    QHash<QString, QString> values{
        {QStringLiteral("Site"), NormalizeSite(eStationName->text())},
        {QStringLiteral("Server"), QString::number(cbType->currentIndex())},
        {QStringLiteral("IP"), eIP->text()},
        {QStringLiteral("Port"), ePort->text()},
        {QStringLiteral("OutPath"), eOutPath->text()},
        {QStringLiteral("Log2File"), cbLogFile->isChecked() ? QStringLiteral("1") : QStringLiteral("0")},
        {QStringLiteral("Timeout"), eTimeout->text()}};
    for (const TOptionRow* row : SiteKeyRows())
        values[row->key] = row->get(*this);
    return values;
}

void TfVantrel::ApplyReloadedSetting(const QString& key, const QString& value) {
    if (key == QLatin1String("Server")) {
        // As the command line selects a type: the station follows when the link starts again.
        cbType->setCurrentIndex(value.toInt());
        lIPAdr->setVisible(IsOutward());
        eIP->setVisible(IsOutward());
    } else if (key == QLatin1String("IP")) {
        eIP->setText(value);
    } else if (key == QLatin1String("Port")) {
        ePort->setText(value);
    } else if (key == QLatin1String("Log2File")) {
        cbLogFile->setChecked(value == QLatin1String("1"));
    } else if (key == QLatin1String("Timeout")) {
        eTimeout->setText(value);
    } else {
        for (const TOptionRow* row : SiteKeyRows())
            if (row->key == key)
                row->set(*this, value);
    }
}

void TfVantrel::ReloadOptions() {
    if (!FFromOptionsFile) {
        Log(QStringLiteral(" No options file: nothing to reload"));
        return;
    }
    const QString refused = QStringLiteral("?Options not reloaded, nothing changed: ");
    const TReloadedOptions reloaded = ::ReloadOptions(FArguments.mid(1), OptionsFileDefaults());
    if (!reloaded.error.isEmpty()) {
        Log(refused + reloaded.error);
        return;
    }
    // The credential is read again as at the start; one that is there and cannot be used is a fault like any.
    TOutsidePassword outside = OutsidePassword(FOutsideSource);
    if (!outside.problem.isEmpty()) {
        Log(refused + QStringLiteral("NTRIP ") + outside.problem);
        return;
    }

    const QHash<QString, QString> before = ReloadableSettings();
    const QString passwordBefore = StationInputs().ntripPassword;
    QStringList keys = WindowKeys;
    for (const TOptionRow* row : SiteKeyRows())
        keys << row->key;
    {
        const QScopedValueRollback<bool> reloading(FReloading, true);
        for (const QString& key : keys)
            if (!KeptUntilRestart(key))
                ApplyReloadedSetting(key, reloaded.values.value(key));
    }
    FOutsidePassword = std::move(outside.password);
    FOutsideFrom = outside.from;

    Log(QStringLiteral(" Options reloaded from ") + reloaded.files.join(QStringLiteral(", ")));
    // Compared as the controls now hold them, so a value given in another spelling ("8n1") is no change.
    const QHash<QString, QString> after = ReloadableSettings();
    const TStationInputs in = StationInputs();
    bool changed = false;
    bool linkChanged = false;
    for (const QString& key : keys) {
        if (KeptUntilRestart(key) || after.value(key) == before.value(key))
            continue;
        Log(ReloadChangeLine(key, before.value(key), after.value(key)));
        changed = true;
        linkChanged = linkChanged || RestartsLink(key, in.type);
    }
    // The stored password's key did not change, but the one in use did (a file or credential read again).
    const QString storedPassword = QStringLiteral("NtripPassword");
    if (in.ntripPassword != passwordBefore && after.value(storedPassword) == before.value(storedPassword)) {
        Log(ReloadChangeLine(storedPassword, {}, {}));
        changed = true;
        linkChanged = linkChanged || RestartsLink(storedPassword, in.type);
    }
    for (const QString& key : keys) {
        const QString wanted = reloaded.values.value(key);
        if (KeptUntilRestart(key) && wanted != before.value(key))
            Log(QStringLiteral("?Reload: ") + key + QStringLiteral(" stays '") + before.value(key) +
                QStringLiteral("'; '") + wanted + QStringLiteral("' takes effect at the next start"));
    }
    if (!changed) {
        Log(QStringLiteral(" Reload: nothing changed"));
        return;
    }
    // Inspection followed its box; the hour options and time-outs are read afresh where they are used.
    if (linkChanged)
        FStation->RestartLink(in);
    FStation->ObserverSettingChanged();
    FStation->TickEvents(in);
    StatusTickSoon();
}
