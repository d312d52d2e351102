// The relay client's message handler over arbitrary text: it must never
// crash, must ignore what is not a JSON object of a known "tipo", and every
// answer it gives must be a message that writes out as JSON and reads back
// the same.
#include "tocalia/remote/relay.h"

#include <cstdint>
#include <cstdlib>

namespace {

using nlohmann::ordered_json;

class Servicio : public tocalia::ServicioRelay {
public:
    std::optional<ordered_json> leer(const QString& ruta, const ordered_json& params) override
    {
        if (ruta == QLatin1String("estado"))
            return ordered_json{{"ok", true}};
        if (ruta == QLatin1String("buscar"))
            return ordered_json{{"ok", true}, {"items", ordered_json::array({params.value("q", ordered_json())})}};
        return std::nullopt;
    }
    ordered_json pedir(const QString& codigo, bool vip, const std::function<bool()>&) override
    {
        return ordered_json{{"ok", vip}, {"mensaje", codigo.toStdString()}};
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Servicio servicio;
    static tocalia::ClienteRelay cliente(
        servicio, QStringLiteral("ws://relay.invalid"), QStringLiteral("XIRO-4821"), QStringLiteral("secreto"));
    const QString texto = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::optional<ordered_json> r = cliente.atender(texto);
    if (!r)
        return 0;
    if (!r->is_object() || !r->contains("tipo") || !(*r)["tipo"].is_string())
        std::abort();
    if ((*r)["tipo"] == "respuesta" && (!r->contains("id") || !r->contains("datos")))
        std::abort();
    const ordered_json leido = ordered_json::parse(tocalia::ClienteRelay::escribir(*r).toStdString(), nullptr, false);
    if (leido.is_discarded() || leido.dump() != r->dump(-1, ' ', false, ordered_json::error_handler_t::replace))
        std::abort();
    return 0;
}
