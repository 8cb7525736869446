/*
 * Turns the events of one TCP server socket into the calls a link makes for its connections. The
 * constructor wires four handlers, each run through HandleEvent, and the other methods switch,
 * retry and describe the same socket. A client's socket pointer, cast to an integer, is the key of
 * its connection from connect through every chunk to disconnect, so bytes of several senders can
 * be told apart.
 */
#include "TServerLink.h"

#include "StatusPanel.h"

TServerLink::TServerLink(TVantrelFields& fields, QObject* parent)
    : TLink(parent), ServSocket(new TServerSocket(this)), FFields(fields) {
    ServSocket->OnClientConnect = [this](QObject* s, TCustomWinSocket* c) {
        // The inner lambda holds s and c by reference, so HandleEvent has to run it before it
        // returns; the same goes for the three handlers below.
        HandleEvent([&] { ServSocketClientConnect(s, c); });
    };
    ServSocket->OnClientDisconnect = [this](QObject* s, TCustomWinSocket* c) {
        HandleEvent([&] { ServSocketClientDisconnect(s, c); });
    };
    ServSocket->OnClientRead = [this](QObject* s, TCustomWinSocket* c) {
        HandleEvent([&] { ServSocketClientRead(s, c); });
    };
    ServSocket->OnClientError = [this](QObject* s, TCustomWinSocket* c, TErrorEvent e, int& code) {
        HandleEvent([&] { ServSocketClientError(s, c, e, code); });
    };
}

void TServerLink::Start(const TLinkSettings& settings) {
    // Set before the switch: the socket reads ListenAddress only when it begins to listen.
    ServSocket->ListenAddress = settings.listenAddress;
    SwitchServerLink(*ServSocket, true, settings.port);
}

void TServerLink::Stop() {
    SwitchServerLink(*ServSocket, false, QString());
}

QString TServerLink::PanelText(const TLinkSettings&) const {
    return ServerLinkText(ServSocket->Active(), ServSocket->ActiveConnections());
}

void TServerLink::Tick(const TLinkSettings& settings, bool wanted, double timeoutSeconds) {
    // Refreshed at each tick so that a retry uses the present setting; a socket already listening
    // keeps its old address.
    ServSocket->ListenAddress = settings.listenAddress;
    FListenRetry.Tick(*ServSocket, wanted, settings.port, timeoutSeconds, TServerListenRetry::ClockMs());
}

void TServerLink::ServSocketClientConnect(QObject*, TCustomWinSocket* Socket) {
    MadeConnection(quintptr(Socket));
    NoteServerClientConnect(Socket, FFields);
}

// Raised for a client that leaves or fails, not for those closed by SetActive(false).
void TServerLink::ServSocketClientDisconnect(QObject*, TCustomWinSocket* Socket) {
    NoteServerClientDisconnect(Socket);
    EndedConnection(quintptr(Socket));
}

void TServerLink::ServSocketClientRead(QObject*, TCustomWinSocket* Socket) {
    ReadServerChunk(Socket, [this, Socket](const QByteArray& bytes) { Received(bytes, quintptr(Socket)); });
}

// Socket is null for eeAccept, which belongs to no connection. A failed client still gets its
// disconnect event afterwards, so nothing is released here.
void TServerLink::ServSocketClientError(QObject*, TCustomWinSocket* Socket, TErrorEvent ErrorEvent, int& ErrorCode) {
    LogServerSocketError(ErrorCode, ErrorEvent, ServSocket->ActiveConnections(), Socket);
}
