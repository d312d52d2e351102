// The relay server's handling of a jukebox's messages over arbitrary text:
// each line of the input is one frame (a greeting that succeeds comes first
// unless the input starts with '!'; a line starting with '?' asks the
// machine a question, '~' lets time pass). It must never crash, every message
// it sends must read back as a protocol message, and every question must be
// answered exactly once by the time the session closes.
#include "relay_server/sesion.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using nlohmann::ordered_json;
using namespace tocalia::relay_server;

class Entorno : public EntornoSesion {
public:
    void saludar(SesionTocalia& sesion, const Saludo& s) override
    {
        if (s.secreto != QLatin1String("bueno")) {
            sesion.acabar_saludo(std::nullopt);
            return;
        }
        sesion.acabar_saludo(tocalia::protocolo::bienvenido(
            s.pin == QLatin1String("x") ? ordered_json("1") : ordered_json(nullptr), ordered_json::object()));
    }
    void enviar(const std::string& texto) override
    {
        if (!tocalia::protocolo::leer(texto))
            std::abort();  // the relay sent something that is not a message
    }
    void cerrar(const QString&) override { }
    void pin_de_la_maquina(const QString& pin) override
    {
        if (pin.size() > 32)
            std::abort();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string entrada(reinterpret_cast<const char*>(data), size);
    Entorno entorno;
    auto t = Reloj::time_point{} + std::chrono::hours(1);
    SesionTocalia sesion(entorno, t);
    int preguntas = 0;
    int respuestas = 0;
    if (entrada.empty() || entrada[0] != '!')
        sesion.atender(R"({"tipo":"hola","protocolo":1,"tocalia_id":"XIRO-4821","secreto":"bueno","pin":""})", t);
    std::size_t inicio = 0;
    while (inicio <= entrada.size()) {
        std::size_t fin = entrada.find('\n', inicio);
        if (fin == std::string::npos)
            fin = entrada.size();
        const std::string linea = entrada.substr(inicio, fin - inicio);
        inicio = fin + 1;
        if (!linea.empty() && linea[0] == '?') {
            ++preguntas;
            sesion.preguntar(
                linea.substr(1), ordered_json::object(), std::chrono::seconds(2),
                [&](const ordered_json& datos, bool) {
                    if (!datos.is_object())
                        std::abort();
                    ++respuestas;
                },
                t);
        } else if (!linea.empty() && linea[0] == '~') {
            t += std::chrono::seconds(static_cast<int>(linea.size()));
            sesion.vencer(t, std::chrono::seconds(45));
        } else {
            sesion.atender(linea, t);
        }
    }
    sesion.cerrar(QStringLiteral("fin"));
    if (respuestas != preguntas || sesion.pendientes() != 0)
        std::abort();
    return 0;
}
