/*
 * Routes the four events of the link's own client socket to the handlers its kinds implement, each
 * run inside HandleEvent, and unhooks them when the link is destroyed.
 */
#include "TOutwardLink.h"

TOutwardLink::TOutwardLink(TVantrelFields& fields, QTimer& fileTimer, QObject* parent)
    : TLink(parent), Sock(new TClientSocket(this)), FFields(fields), FFileTimer(fileTimer) {
    Sock->OnConnect = [this](QObject* s, TCustomWinSocket* c) { HandleEvent([&] { SockConnect(s, c); }); };
    Sock->OnDisconnect = [this](QObject* s, TCustomWinSocket* c) { HandleEvent([&] { SockDisconnect(s, c); }); };
    Sock->OnRead = [this](QObject* s, TCustomWinSocket* c) { HandleEvent([&] { SockRead(s, c); }); };
    // The code is passed on by reference, so what a kind writes to it reaches the socket.
    Sock->OnError = [this](QObject* s, TCustomWinSocket* c, TErrorEvent e, int& code) {
        HandleEvent([&] { SockError(s, c, e, code); });
    };
}

// The socket goes with the QObject base, after the kinds' handlers are gone.
TOutwardLink::~TOutwardLink() {
    Sock->OnConnect = nullptr;
    Sock->OnDisconnect = nullptr;
    Sock->OnRead = nullptr;
    Sock->OnError = nullptr;
}
