#pragma once

#include <QString>
#include <QtGlobal>

// The account a folder made for a service is handed to.
struct TAccount {
    bool found = false;
    qint64 user = -1;
    qint64 group = -1; // the account's own group
};
// The account of that name; not found when there is none (or the lookup fails).
TAccount LookUpAccount(const QString& name);
// True when the program runs with the rights to give files away.
bool MayGiveAway();
// Makes the account the owner of the path; false with the reason in errno.
bool GiveTo(const QString& path, const TAccount& account);
