#pragma once

#include <QByteArray>

// The host's page at "/": every station of the host in one table, sortable by any column and filtered by a box,
// sort and filter kept in the address's fragment so a view can be bookmarked. Like the station's page it holds
// its own style and script and reads stations.json every 5 s.
QByteArray HostPageHtml();
