#pragma once

#include <QByteArray>
#include <QByteArrayView>

struct evp_md_ctx_st;

// SHA-256 through the system's crypto library, which uses the processor's SHA instructions where it has
// them: every byte of every hour is hashed once, and a portable hash costs more than the capture itself.
class TSha256 {
public:
    TSha256();
    ~TSha256();
    TSha256(const TSha256&) = delete;
    TSha256& operator=(const TSha256&) = delete;

    void addData(QByteArrayView bytes);
    // The 32-byte digest; the hash cannot take more data afterwards.
    QByteArray result();

private:
    evp_md_ctx_st* FContext;
    QByteArray FDigest;
};
