// The WebSocket frame decoder over arbitrary bytes: it must never crash or
// read out of bounds, must consume whole frames only, must refuse announced
// lengths beyond the bound, and every frame it yields must survive a round
// trip through the encoder.
#include "tocalia/remote/websocket.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using tocalia::WebSocket;
    QByteArray buffer(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        while (const auto t = WebSocket::extraer_trama(buffer)) {
            if (t->datos.size() > WebSocket::MAX_TRAMA || t->opcode > 15)
                std::abort();
            const std::array<quint8, 4> mascara = {size > 0 ? data[0] : quint8(0), 1, 2, 3};
            QByteArray otra = WebSocket::armar_trama(t->opcode, t->datos, mascara);
            const auto vuelta = WebSocket::extraer_trama(otra);
            if (!vuelta || vuelta->opcode != t->opcode || vuelta->datos != t->datos || !otra.isEmpty())
                std::abort();
        }
    } catch (const tocalia::ErrorConexion&) {
        // an oversize frame: refused, as it should be
    }
    if (buffer.size() > static_cast<qsizetype>(size))
        std::abort();
    return 0;
}
