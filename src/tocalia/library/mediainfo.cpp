/*
 * Finds a video's length in seconds from its container headers, without decoding anything. The
 * file name's suffix picks the MP4 or the AVI parser, and both read through a small random-access
 * interface, so the same code serves files on disk and buffers in memory. Sizes and offsets come
 * from the data itself, so reads are checked and a failed one ends in 0.0, the same answer as for
 * an unsupported type.
 */
#include "tocalia/library/mediainfo.h"

#include <QFile>
#include <QFileInfo>
#include <cstdint>
#include <cstring>

namespace tocalia::mediainfo {

namespace {

// Random-access bytes: a file read on demand, or a buffer in memory.
class Fuente {
public:
    virtual ~Fuente() = default;
    virtual std::uint64_t tamano() const = 0;
    // Reads exactly `n` bytes at `pos`; false when fewer are there.
    virtual bool leer(std::uint64_t pos, char* destino, std::uint64_t n) = 0;
};

class FuenteArchivo final : public Fuente {
public:
    // Keeps a reference: the QFile must already be open and outlive this object.
    explicit FuenteArchivo(QFile& f)
        : f_(f)
    {
    }
    std::uint64_t tamano() const override { return static_cast<std::uint64_t>(f_.size()); }
    bool leer(std::uint64_t pos, char* destino, std::uint64_t n) override
    {
        // seek takes a signed position, so one above INT64_MAX would turn negative in the cast.
        if (pos > static_cast<std::uint64_t>(INT64_MAX) || !f_.seek(static_cast<qint64>(pos)))
            return false;
        // A short read and the -1 of an error both fail this comparison.
        return f_.read(destino, static_cast<qint64>(n)) == static_cast<qint64>(n);
    }

private:
    QFile& f_;
};

class FuenteMemoria final : public Fuente {
public:
    explicit FuenteMemoria(QByteArrayView d)
        : d_(d)
    {
    }
    std::uint64_t tamano() const override { return static_cast<std::uint64_t>(d_.size()); }
    bool leer(std::uint64_t pos, char* destino, std::uint64_t n) override
    {
        const auto total = tamano();
        // Written as a subtraction because pos + n could wrap: 2^64 - 4 plus 8 gives 4 and would
        // pass. The first test keeps total - pos from wrapping in turn.
        if (pos > total || n > total - pos)
            return false;
        std::memcpy(destino, d_.data() + pos, n);
        return true;
    }

private:
    QByteArrayView d_;
};

// Takes up to 8 bytes, most significant first: 00 00 03 E8 gives 1000.
std::uint64_t big_endian(const unsigned char* p, int n)
{
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 8) | p[i];
    return v;
}

std::uint32_t little_endian32(const unsigned char* p)
{
    // Without the casts the bytes would be promoted to int, and a high p[3] would be shifted into
    // its sign bit.
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
        static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

struct Caja {
    std::uint64_t inicio;  // payload start
    std::uint64_t largo;  // payload length
};

// Walks the boxes of [inicio, fin) and calls `visitar` for each of type
// `tipo` until it returns true; never descends by itself. Returns whether a
// visit accepted.
template <typename Visitar>
bool atomos(Fuente& f, std::uint64_t inicio, std::uint64_t fin, const char (&tipo)[5], Visitar visitar)
{
    std::uint64_t pos = inicio;
    while (pos < fin && fin - pos >= 8) {
        unsigned char h[16];
        if (!f.leer(pos, reinterpret_cast<char*>(h), 8))
            return false;
        std::uint64_t size = big_endian(h, 4);
        std::uint64_t cabecera = 8;
        // A 32-bit size of 1 means the real one follows the type as 64 bits, making the header 16
        // bytes long; 0 means the box runs to the end of the range.
        if (size == 1) {
            if (!f.leer(pos + 8, reinterpret_cast<char*>(h + 8), 8))
                return false;
            size = big_endian(h + 8, 8);
            cabecera = 16;
        } else if (size == 0) {
            size = fin - pos;
        }
        // A size smaller than its own header would make the payload negative.
        if (size < 8 || size < cabecera)
            return false;
        // The visit comes before the range check below, so a box cut short, as in a buffer holding
        // only the start of a file, can still be looked into; reads past the data fail on their
        // own.
        if (std::memcmp(h + 4, tipo, 4) == 0 && visitar(Caja{pos + cabecera, size - cabecera}))
            return true;
        // A size pointing beyond the range ends the walk.
        if (size > fin - pos)
            return false;
        pos += size;
    }
    return false;
}

double leer_mvhd(Fuente& f, const Caja& c)
{
    unsigned char version = 0;
    if (!f.leer(c.inicio, reinterpret_cast<char*>(&version), 1))
        return 0.0;
    unsigned char campos[12];
    std::uint64_t escala = 0;
    std::uint64_t duracion = 0;
    // Version 1 stores the two dates before these fields in 8 bytes each instead of 4, so the
    // scale starts at 4 + 16 = 20 rather than 4 + 8 = 12, and the duration is 64 bits wide. A
    // scale of 1000 with a duration of 215500 gives 215.5 seconds.
    if (version == 1) {
        if (!f.leer(c.inicio + 20, reinterpret_cast<char*>(campos), 12))
            return 0.0;
        escala = big_endian(campos, 4);
        duracion = big_endian(campos + 4, 8);
    } else {
        if (!f.leer(c.inicio + 12, reinterpret_cast<char*>(campos), 8))
            return 0.0;
        escala = big_endian(campos, 4);
        duracion = big_endian(campos + 4, 4);
    }
    return escala == 0 ? 0.0 : static_cast<double>(duracion) / static_cast<double>(escala);
}

double duracion_mp4(Fuente& f)
{
    double resultado = 0.0;
    atomos(f, 0, f.tamano(), "moov", [&](const Caja& moov) {
        // A damaged size could make the sum wrap, so the end is capped; leer still refuses what
        // lies beyond the data.
        const std::uint64_t fin = moov.largo > UINT64_MAX - moov.inicio ? UINT64_MAX : moov.inicio + moov.largo;
        // The first mvhd of a moov decides; a moov without one lets the walk go on.
        return atomos(f, moov.inicio, fin, "mvhd", [&](const Caja& mvhd) {
            resultado = leer_mvhd(f, mvhd);
            return true;
        });
    });
    return resultado;
}

double duracion_avi(Fuente& f)
{
    char firma[12];
    if (!f.leer(0, firma, 12) || std::memcmp(firma, "RIFF", 4) != 0 || std::memcmp(firma + 8, "AVI ", 4) != 0)
        return 0.0;
    std::uint64_t pos = 12;
    // The main header is the second chunk of a well-formed file; 24 bounds the
    // search in a damaged one.
    for (int i = 0; i < 24; ++i) {
        unsigned char h[8];
        if (!f.leer(pos, reinterpret_cast<char*>(h), 8))
            return 0.0;
        const std::uint64_t size = little_endian32(h + 4);
        pos += 8;
        if (std::memcmp(h, "LIST", 4) == 0) {
            // Skipping only the type enters the list instead of jumping over it. With a LIST at
            // 12, the next header is read at 12 + 8 + 4 = 24, where avih is expected.
            pos += 4;  // the list type; its sub-chunks follow
        } else if (std::memcmp(h, "avih", 4) == 0) {
            unsigned char avih[20];
            if (!f.leer(pos, reinterpret_cast<char*>(avih), 20))
                return 0.0;
            // Microseconds per frame, then the frame count at offset 16: 40000 and 1500 give 60
            // seconds.
            const double por_cuadro = little_endian32(avih);
            const double cuadros = little_endian32(avih + 16);
            return por_cuadro * cuadros / 1'000'000.0;
        } else {
            // Chunks are padded to an even length, so a payload of 5 bytes takes up 6.
            pos += size + size % 2;
        }
    }
    return 0.0;
}

enum class Lector { Ninguno, Mp4, Avi };

Lector lector_para(const QString& ruta)
{
    const QString sufijo = QFileInfo(ruta).suffix().toLower();
    if (sufijo == QLatin1String("mp4") || sufijo == QLatin1String("m4v") || sufijo == QLatin1String("mov"))
        return Lector::Mp4;
    if (sufijo == QLatin1String("avi"))
        return Lector::Avi;
    return Lector::Ninguno;
}

double medir(Fuente& f, Lector lector)
{
    switch (lector) {
    case Lector::Mp4:
        return duracion_mp4(f);
    case Lector::Avi:
        return duracion_avi(f);
    case Lector::Ninguno:
        break;
    }
    return 0.0;
}

}  // namespace

double duracion_video(const QString& ruta)
{
    // Decided before opening, so files of other types are not touched.
    const Lector lector = lector_para(ruta);
    if (lector == Lector::Ninguno)
        return 0.0;
    QFile f(ruta);
    if (!f.open(QIODevice::ReadOnly))
        return 0.0;
    FuenteArchivo fuente(f);
    return medir(fuente, lector);
}

// `ruta` only supplies the suffix and no file is opened. The bytes are borrowed for the duration
// of the call.
double duracion_de_bytes(QByteArrayView datos, const QString& ruta)
{
    FuenteMemoria fuente(datos);
    return medir(fuente, lector_para(ruta));
}

}  // namespace tocalia::mediainfo
