// What the program needs from the Windows toolchain beyond linking: gzip round trips through both
// compressors, TLS through the native backend, the serial-port module and both platform plugins.
#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QLibraryInfo>
#include <QPluginLoader>
#include <QSerialPortInfo>
#include <QSslSocket>
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

namespace {

QByteArray gunzip(const QByteArray& gz) {
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, 16 + MAX_WBITS), Z_OK);
    QByteArray out(1 << 20, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
    z.avail_in = uInt(gz.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    const int rc = inflate(&z, Z_FINISH);
    out.resize(qsizetype(z.total_out));
    inflateEnd(&z);
    return rc == Z_STREAM_END ? out : QByteArray();
}

TEST(WindowsToolchain, LibrariesAndPluginsWork) {
    // libdeflate writes, zlib reads back: the same pair the hour archive relies on.
    QByteArray raw;
    for (int i = 0; i < 5000; ++i)
        raw += QByteArray::number(i * 7919 % 1013) + ',';
    libdeflate_compressor* c = libdeflate_alloc_compressor(6);
    ASSERT_NE(c, nullptr);
    QByteArray gz(qsizetype(libdeflate_gzip_compress_bound(c, size_t(raw.size()))), '\0');
    gz.resize(
        qsizetype(libdeflate_gzip_compress(c, raw.constData(), size_t(raw.size()), gz.data(), size_t(gz.size()))));
    libdeflate_free_compressor(c);
    ASSERT_GT(gz.size(), 0);
    EXPECT_LT(gz.size(), raw.size());
    EXPECT_EQ(gunzip(gz), raw);

    EXPECT_TRUE(QSslSocket::availableBackends().contains(QStringLiteral("schannel")))
        << qPrintable(QSslSocket::availableBackends().join(' '));
    EXPECT_TRUE(QSslSocket::supportsSsl());

    // Enumerating ports must not fail under Wine, even where it finds none.
    for (const QSerialPortInfo& port : QSerialPortInfo::availablePorts())
        EXPECT_FALSE(port.portName().isEmpty());

    const QString platforms = QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms");
    for (const char* plugin : {"qwindows.dll", "qoffscreen.dll"}) {
        QPluginLoader loader(QDir(platforms).filePath(QString::fromLatin1(plugin)));
        EXPECT_TRUE(loader.load()) << plugin << ": " << qPrintable(loader.errorString());
    }
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
