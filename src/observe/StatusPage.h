#pragma once

#include <QByteArray>

// The page a person opens at "/": HTML with its style and script inside, so it needs nothing from elsewhere
// and works offline. Its script reads status.json every 2 s, log.json with it and hours.json now and then.
QByteArray StatusPageHtml();
// Every page's start, up to the rules inside its <style>: the policy that lets it use nothing from elsewhere,
// and the look the program's pages share.
QByteArray PageHead(const char* title);
