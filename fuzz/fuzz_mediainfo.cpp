// The video duration probe over arbitrary bytes, through both of its readers
// (MP4 family and AVI), from memory and from a file: it must never crash,
// hang, read out of bounds or give a negative or non-finite duration, and the
// file path must agree with the in-memory one.
#include "tocalia/library/mediainfo.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

QTemporaryDir* carpeta = nullptr;

void comprobar(QByteArrayView datos, const QString& nombre)
{
    const QString ruta = carpeta->filePath(nombre);
    QFile f(ruta);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(datos.data(), datos.size()) != datos.size())
        std::abort();
    f.close();
    const double en_memoria = tocalia::mediainfo::duracion_de_bytes(datos, ruta);
    const double en_archivo = tocalia::mediainfo::duracion_video(ruta);
    if (!std::isfinite(en_memoria) || en_memoria < 0.0 || en_memoria != en_archivo) {
        std::fprintf(stderr, "%s: memoria %g, archivo %g\n", qPrintable(nombre), en_memoria, en_archivo);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    carpeta = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/fuzz_mediainfo-XXXXXX"));
    if (!carpeta->isValid())
        std::abort();
    std::atexit([] { delete carpeta; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView datos(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    comprobar(datos, QStringLiteral("entrada.mp4"));
    comprobar(datos, QStringLiteral("entrada.avi"));
    return 0;
}
