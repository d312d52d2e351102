// A phone's call to one machine's JSON API ("/r/<id>/api/<ruta>"): the
// checks (method, origin, session, room PIN, fair use) and the "peticion"
// it becomes, on the worker that holds the machine's session. The shared
// counters are locked per count; the session belongs to the calling thread.
#pragma once

#include "relay_server/cuentas.h"
#include "relay_server/enrutador.h"
#include "relay_server/opciones.h"
#include "relay_server/sesion.h"

namespace tocalia::relay_server {

class ApiTelefono {
public:
    ApiTelefono(Cuentas& cuentas, const OpcionesServidor& opciones);

    // `sesion`: the machine's, when it is connected here (nothing: not
    // connected); `pin_guardado`: the PIN the registry knows, asked only
    // without a session. `listo` once, now or when the machine answers.
    void atender(const LlamadaApi& llamada, SesionTocalia* sesion,
        const std::function<std::optional<QString>()>& pin_guardado, ListoHttp listo);

private:
    void sala(const LlamadaApi& l, SesionTocalia* sesion, const std::function<std::optional<QString>()>& pin_guardado,
        const ListoHttp& listo);
    void entrar(const LlamadaApi& l, const QString& pin, const ordered_json& cuerpo, const ListoHttp& listo);
    void leer(const LlamadaApi& l, SesionTocalia& sesion, const ListoHttp& listo);
    void pedir(const LlamadaApi& l, SesionTocalia& sesion, const ordered_json& cuerpo, const ListoHttp& listo);

    Cuentas& cuentas_;
    const OpcionesServidor& opciones_;
};

}  // namespace tocalia::relay_server
