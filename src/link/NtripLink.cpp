#include "NtripLink.h"

#include <QTcpSocket>
#include <QTimer>
#include <utility>

#include "CaptureFlow.h"
#include "ClientLink.h"
#include "ResolveHost.h"
#include "uErrors.h"
#include "uGenericLogger.h"
#include "uUtility.h"

QString NtripMountpointPath(const QString& mountpoint) {
    const QString trimmed = mountpoint.trimmed();
    return trimmed.isEmpty() || trimmed.startsWith(u'/') ? trimmed : QStringLiteral("/") + trimmed;
}

void TNtripLink::Start(TClientSocket& sock, const TNtripLinkInputs& in, TVantrelFields& fields, QTimer& fileTimer) {
    // As for the TCP client, a failed log line stops no step of the start; its error is raised after them.
    TDeferredError deferred;
    deferred.Run([] { XLog(QStringLiteral("NTRIP Client start entered")); });
    // An attempt still on its way to the same caster is kept, as the TCP client keeps it: a double start (the
    // auto start runs the start twice) must not cost the caster a dropped connection.
    if (sock.Active())
        deferred.Run([&] { Stop(sock, fileTimer); });
    FDecoder.reset();
    FRequest.clear();
    FReported = false;
    FStreamSaid = false;
    FMountpoint = NtripMountpointPath(in.mountpoint);
    FCaster = TrimText(in.address) + QStringLiteral(":") + TrimText(in.port);
    // The start is stamped even when nothing is opened, or the watchdog would retry at once.
    StampLastMessage(fields);
    StampSocketStart(fields);

    const std::optional<TNtripVersion> version = ParseNtripVersion(in.version);
    if (!version) {
        deferred.Run([&] {
            MainLog(
                QStringLiteral("?NTRIP Client: version '%1' is none of 1, 2, 2s; nothing is opened").arg(in.version));
        });
        sock.Close();
        deferred.Rethrow();
        return;
    }
    try {
        TNtripRequestInputs request;
        request.version = *version;
        request.host = TrimText(in.address);
        request.port = ParsePort(in.port);
        request.mountpoint = in.mountpoint.trimmed();
        request.user = in.user;
        request.password = in.password;
        request.agentVersion = in.agentVersion;
        FRequest = NtripStreamRequest(request);
        sock.Address = ResolveHost(TrimText(in.address), deferred);
        sock.Port = request.port;
        // The name as typed is what the caster's certificate must carry, not the address it resolved to.
        sock.Tls = *version == TNtripVersion::TwoTls;
        sock.TlsPeerName = sock.Tls ? TrimText(in.address) : QString();
        sock.TlsCaFile = sock.Tls ? in.caFile.trimmed() : QString();
        sock.Open();
        deferred.Run([&] {
            MainLog(QStringLiteral("NTRIP Client connects to ") + sock.Address + QStringLiteral(" on port ") +
                    QString::number(sock.Port) + QStringLiteral(" for mountpoint ") + FMountpoint +
                    QStringLiteral(" (version ") + NtripVersionText(*version) + QStringLiteral(")"));
        });
    } catch (const std::exception& e) {
        FRequest.clear();
        sock.Close();
        deferred.Run([&] { MainLog(QStringLiteral("?NTRIP Client cannot start: ") + ErrorText(e)); });
    }
    deferred.Rethrow();
}

void TNtripLink::Stop(TClientSocket& sock, QTimer& fileTimer) {
    const bool stopping = std::exchange(FStopping, true);
    const bool active = sock.Active();
    // Closing runs the read and disconnect handlers synchronously: the last bytes are decoded, no failure is said.
    sock.Close();
    FStopping = stopping;
    if (!active)
        return;
    RestartTimer(fileTimer, UrgentFlushMs);
    XLog(QStringLiteral("NTRIP Client socket closed."));
}

void TNtripLink::Connected(TCustomWinSocket* socket) {
    FDecoder.emplace(TNtripResponseDecoder::TWanted::Stream);
    FReported = false;
    FStreamSaid = false;
    if (!socket || FRequest.isEmpty())
        return;
    socket->SendText(FRequest);
    XLog(QStringLiteral("-NTRIP Client asks ") + FCaster + QStringLiteral(" for ") + FMountpoint);
}

bool TNtripLink::Streaming() const {
    return FDecoder && FDecoder->State() == TNtripResponseDecoder::TState::Payload;
}

void TNtripLink::Read(TClientSocket& sock, TCustomWinSocket* socket) {
    const QByteArray bytes = socket ? socket->ReceiveText() : QByteArray();
    if (!FDecoder || bytes.isEmpty())
        return;
    const QByteArray payload = FDecoder->Feed(bytes);
    if (!FStreamSaid && FDecoder->State() != TNtripResponseDecoder::TState::Header &&
        FDecoder->State() != TNtripResponseDecoder::TState::Failed) {
        FStreamSaid = true;
        MainLog(QStringLiteral("NTRIP Client: the caster answered '") + FDecoder->StatusLine() +
                QStringLiteral("'; the stream of ") + FMountpoint +
                (FDecoder->IsVersion1Stream() ? QStringLiteral(" starts (version 1)") : QStringLiteral(" starts")));
    }
    // Good payload ahead of a bad part is kept; the bad part never reaches here.
    if (!payload.isEmpty() && OnPayload)
        OnPayload(payload);
    switch (FDecoder->State()) {
    case TNtripResponseDecoder::TState::Failed:
        Failed(FDecoder->FailureText());
        sock.Close();
        break;
    case TNtripResponseDecoder::TState::Ended:
        Failed(QStringLiteral("the caster ended the stream"));
        sock.Close();
        break;
    default:
        break;
    }
}

void TNtripLink::Disconnected() {
    if (!FDecoder)
        return;
    // A chunk cut by a stop of this side is no fault of the caster: what arrived of it is payload like the rest.
    if (FStopping) {
        const QByteArray held = FDecoder->ClientStops();
        if (!held.isEmpty() && OnPayload)
            OnPayload(held);
        return;
    }
    const QByteArray held = FDecoder->PeerClosed();
    if (!held.isEmpty() && OnPayload)
        OnPayload(held);
    Failed(FDecoder->State() == TNtripResponseDecoder::TState::Failed
               ? FDecoder->FailureText()
               : QStringLiteral("the caster closed the connection"));
}

void TNtripLink::Error(int& errorCode, const QString& reason) {
    const int code = std::exchange(errorCode, 0);
    const QString words = reason.isEmpty() ? qt_error_string(code) : reason;
    MainLog(QStringLiteral("-NTRIP Client Socket error ") + QString::number(code) + QStringLiteral(": ") + words);
    // On an open connection the disconnect that follows says why it ended.
    if (!FDecoder)
        Failed(QStringLiteral("the connection to ") + FCaster + QStringLiteral(" failed: ") + words);
}

void TNtripLink::Failed(const QString& why) {
    if (FStopping || std::exchange(FReported, true))
        return;
    MainLog(QStringLiteral("?NTRIP Client ") + FCaster + FMountpoint + QStringLiteral(": ") + why);
    if (OnFailed)
        OnFailed(why);
}
