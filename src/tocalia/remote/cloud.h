// Outside music services the administration lists: YouTube (its official
// embedded player, with name search through the YouTube Data API v3) and
// Spotify (a remote control of the official desktop client). Each provider
// reports its state, explains itself, and links or unlinks an account; what
// it keeps lives in settings rows "nube_<clave>_<campo>", read and written
// straight in the table. Neither service's music enters the queue.
//
// GUI thread. Linking asks the operator through the `Preguntar` the caller
// gives (the administration passes modal input dialogs), so this module
// stays free of widgets. The YouTube search blocks its caller for at most
// 8 s; any failure gives an empty list. Database errors are not caught.
#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace tocalia::cloud {

inline const QString LISTO = QStringLiteral("listo");
inline const QString PARCIAL = QStringLiteral("parcial");
inline const QString NO_DISPONIBLE = QStringLiteral("no_disponible");

struct EstadoNube {
    QString nivel;
    QString etiqueta;
    QString resumen;
};

struct ResultadoBusqueda {
    QString id;
    QString titulo;
    QString canal;
    QString miniatura;
};

// One line the operator is asked for; `secreto` masks what is typed.
struct PreguntaTexto {
    QString titulo;
    QString etiqueta;
    QString inicial;
    bool secreto = false;
};
// The entered text, or nothing when the operator cancelled.
using Preguntar = std::function<std::optional<QString>(const PreguntaTexto&)>;

class ProveedorNube {
public:
    virtual ~ProveedorNube() = default;

    virtual QString clave() const = 0;
    virtual QString nombre() const = 0;

    virtual EstadoNube estado() const = 0;
    virtual QString detalle() const = 0;
    virtual bool puede_vincular() const { return true; }
    // Text to show the operator afterwards; empty for nothing (a cancel).
    virtual QString vincular(const Preguntar& preguntar) = 0;
    virtual void desvincular() = 0;
    virtual QList<ResultadoBusqueda> buscar(const QString& texto, int limite = 20);

protected:
    QString leer_campo(const QString& campo, const QString& defecto = {}) const;
    void guardar_campo(const QString& campo, const QString& valor);
    void borrar(const QStringList& campos);
};

class ProveedorYouTube : public ProveedorNube {
public:
    static inline const QString CLAVE = QStringLiteral("youtube");
    static inline const QString NOMBRE = QStringLiteral("YouTube / YouTube Premium");
    static inline const QString BASE_API = QStringLiteral("https://www.googleapis.com");
    static constexpr int MAX_RESULTADOS = 25;
    static constexpr int LIMITE_MS = 8000;

    QString clave() const override { return CLAVE; }
    QString nombre() const override { return NOMBRE; }
    EstadoNube estado() const override;
    QString detalle() const override;
    bool puede_vincular() const override { return navegador_disponible(); }
    QString vincular(const Preguntar& preguntar) override;
    void desvincular() override;
    // GET <base>/youtube/v3/search with part, q, type, videoEmbeddable,
    // maxResults (at most 25) and key, in that order; TLS as everywhere.
    QList<ResultadoBusqueda> buscar(const QString& texto, int limite = 20) override;

    QString api_key() const { return leer_campo(QStringLiteral("api_key")); }
    bool sesion_iniciada() const { return leer_campo(QStringLiteral("sesion")) == QLatin1String("1"); }
    void marcar_sesion(bool iniciada)
    {
        guardar_campo(QStringLiteral("sesion"), iniciada ? QStringLiteral("1") : QStringLiteral("0"));
    }

    // Whether the embedded web browser (Qt WebEngine widgets) was built in:
    // decided at build time (the TOCALIA_WEBENGINE option).
    static bool navegador_disponible();
    static bool navegador_en_la_compilacion();

    // A video id from a pasted link or id; empty when none can be read.
    static QString id_desde_enlace(const QString& texto);

    // Test seams: the answer navegador_disponible gives (nothing: the build's),
    // the search's base address (empty: BASE_API) and its time limit (0:
    // LIMITE_MS).
    static void fijar_navegador(std::optional<bool> disponible);
    static void fijar_base_api(const QString& base);
    static void fijar_limite_ms(int ms);
};

class ProveedorSpotify : public ProveedorNube {
public:
    static inline const QString CLAVE = QStringLiteral("spotify");
    static inline const QString NOMBRE = QStringLiteral("Spotify Premium");

    QString clave() const override { return CLAVE; }
    QString nombre() const override { return NOMBRE; }
    EstadoNube estado() const override;
    QString detalle() const override;
    QString vincular(const Preguntar& preguntar) override;
    void desvincular() override;

    QString client_id() const { return leer_campo(QStringLiteral("client_id")); }
    QString token() const { return leer_campo(QStringLiteral("token")); }
};

// YouTube first, Spotify second; made on the first call, kept until the end.
const QList<ProveedorNube*>& proveedores();
// The provider with that key, or null.
ProveedorNube* proveedor(const QString& clave);

}  // namespace tocalia::cloud
