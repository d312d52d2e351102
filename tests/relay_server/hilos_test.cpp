// The real tocalia-relay program with several worker threads: the kernel
// spreads connections over the workers' listening sockets, so with four
// workers and sixteen phones, each on its own connection, the chance that
// none lands away from the jukebox's worker is (1/4)^16. After a phone's
// first call its kept-alive connection moves to the jukebox's worker, so
// each phone's later calls go over a connection handed between threads.
// What one phone gets must not depend on where it landed, and a limit
// shared by all phones must not grow with the workers. A jukebox itself
// moves between workers as the load asks (here, forced: at every round).
#include "relay_real.h"

#include "support/esperar.h"
#include "tocalia/remote/protocolo.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <gtest/gtest.h>

namespace tocalia {
namespace {

using nlohmann::ordered_json;
using test::esperar_hasta;

const QString ID = QStringLiteral("XIRO-4821");
constexpr int TELEFONOS = 16;

class HilosTest : public ::testing::Test {
protected:
    void arrancar(const QStringList& extra, const QString& pin = {})
    {
        ASSERT_TRUE(relay.arrancar(QStringList{QStringLiteral("--hilos"), QStringLiteral("4")} + extra));
        secreto = relay.registrar(ID);
        ASSERT_FALSE(secreto.isEmpty());
        ASSERT_TRUE(tocalia.conectar(relay.url_ws(), ID, secreto, pin));
    }
    test::Telefono telefono() { return test::Telefono(relay.url_http() + QStringLiteral("/r/") + ID); }
    int peticiones(const std::string& ruta) const
    {
        int n = 0;
        for (const auto& m : tocalia.recibidos)
            n += m.value("tipo", "") == "peticion" && m.value("ruta", "") == ruta;
        return n;
    }

    test::RelayReal relay;
    test::TocaliaFalsa tocalia;
    QString secreto;
};

TEST_F(HilosTest, CadaTelefonoLlegaALaTocaliaDesdeCualquierHilo)
{
    arrancar({QStringLiteral("--lecturas"), QStringLiteral("50")});
    tocalia.responder = [](const ordered_json& p) {
        const std::string ruta = p.value("ruta", "");
        if (ruta == "pedir")
            return ordered_json{{"ok", true}, {"mensaje", "Anotada: Niña bonita"}};
        if (ruta == "top")
            return ordered_json::array({1, 2});  // not an object: the phone must not get it
        const ordered_json item{{"titulo", "Niña \"bonita\"\\ ☂"}, {"codigo", "0007"}};
        return ordered_json{{"ok", true}, {"items", ordered_json::array({item})}};
    };
    std::vector<std::unique_ptr<test::Telefono>> telefonos;
    for (int i = 0; i < TELEFONOS; ++i)
        telefonos.push_back(std::make_unique<test::Telefono>(relay.url_http() + QStringLiteral("/r/") + ID));
    for (auto& unico : telefonos) {
        test::Telefono& t = *unico;
        const auto generos = t.get(QStringLiteral("/api/generos"));
        ASSERT_EQ(generos.estado, 200) << generos.cuerpo.toStdString();
        EXPECT_EQ(generos.json["items"][0]["titulo"], "Niña \"bonita\"\\ ☂");
        const auto top = t.get(QStringLiteral("/api/top"));
        EXPECT_EQ(top.json.value("ok", true), false) << top.cuerpo.toStdString();
        EXPECT_EQ(top.json.value("mensaje", ""), protocolo::SIN_RESPUESTA);
        const auto pedido = t.post(QStringLiteral("/api/pedir"), ordered_json{{"codigo", "0007"}});
        EXPECT_EQ(pedido.estado, 200) << pedido.cuerpo.toStdString();
        EXPECT_EQ(pedido.json.value("mensaje", ""), "Anotada: Niña bonita");
        // The same phone again, wherever its connection is: its own turn holds.
        const auto otra = t.post(QStringLiteral("/api/pedir"), ordered_json{{"codigo", "0007"}});
        EXPECT_EQ(otra.estado, 429) << otra.cuerpo.toStdString();
    }
    EXPECT_EQ(peticiones("pedir"), TELEFONOS);
    EXPECT_EQ(peticiones("generos"), TELEFONOS);
    const auto sala = telefono().get(QStringLiteral("/api/sala"));
    EXPECT_EQ(sala.json["en_linea"], true);
}

TEST_F(HilosTest, LosLimitesCompartidosNoSeMultiplicanPorLosHilos)
{
    arrancar({QStringLiteral("--lecturas"), QStringLiteral("3")}, QStringLiteral("4821"));
    // Wrong PINs: 10 a minute for the machine (and for the address), from
    // however many phones on however many workers.
    std::vector<int> estados;
    for (int i = 0; i < 12; ++i)
        estados.push_back(telefono().post(QStringLiteral("/api/entrar"), ordered_json{{"pin", "0000"}}).estado);
    EXPECT_EQ(std::vector<int>(estados.begin(), estados.begin() + 10), std::vector<int>(10, 403));
    EXPECT_EQ(std::vector<int>(estados.begin() + 10, estados.end()), std::vector<int>(2, 429));
    EXPECT_EQ(telefono().post(QStringLiteral("/api/entrar"), ordered_json{{"pin", "4821"}}).estado, 429)
        << "the right PIN waits too while the machine is locked";

    // Failed greetings: 10 a minute per identifier, each on a WebSocket of
    // its own (checked on the worker that accepted it).
    std::vector<std::string> rechazos;
    for (int n = 0; n < 11; ++n) {
        test::TocaliaFalsa intruso;
        EXPECT_FALSE(intruso.conectar(relay.url_ws(), ID, QStringLiteral("equivocado")));
        rechazos.push_back(intruso.recibidos.empty() ? std::string() : intruso.recibidos.back().value("mensaje", ""));
    }
    EXPECT_EQ(std::vector<std::string>(rechazos.begin(), rechazos.begin() + 10),
        std::vector<std::string>(10, "identificador o secreto incorrecto"));
    EXPECT_EQ(rechazos.back(), "demasiados saludos fallidos; espera unos minutos");

    // Reads of one phone (one cookie) over connections of their own, each
    // landing on any worker: 3 a second in all, not 3 per worker. The room
    // opens first (reads of phones not admitted never reach the allowance).
    ASSERT_EQ(relay.orden({QStringLiteral("--pin"), ID, QString()}).codigo, 0);
    ASSERT_TRUE(esperar_hasta(
        [&] { return telefono().get(QStringLiteral("/api/sala")).json.value("pin", true) == false; }, 10000));
    auto pedido = [&](const QByteArray& texto) {
        QTcpSocket s;
        s.connectToHost(QStringLiteral("127.0.0.1"), relay.puerto());
        QByteArray r;
        if (!esperar_hasta([&] { return s.state() == QAbstractSocket::ConnectedState; }))
            return r;
        s.write(texto);
        esperar_hasta([&] {
            r += s.readAll();
            return s.state() == QAbstractSocket::UnconnectedState;
        });
        return r + s.readAll();
    };
    const QByteArray pagina = pedido("GET /r/XIRO-4821 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    const qsizetype i = pagina.indexOf("tocalia_tel=");
    ASSERT_GE(i, 0);
    const QByteArray cookie = pagina.mid(i, pagina.indexOf(';', i) - i);
    int aceptadas = 0;
    QElapsedTimer reloj;
    reloj.start();
    for (int n = 0; n < 12; ++n) {
        aceptadas += pedido(
            "GET /r/XIRO-4821/api/generos HTTP/1.1\r\nHost: x\r\nConnection: close\r\nCookie: " + cookie + "\r\n\r\n")
                         .startsWith("HTTP/1.1 200");
    }
    const double segundos = static_cast<double>(reloj.elapsed()) / 1000.0;
    // 3 at once plus 3 a second since; one allowance per worker would let up to 12 through.
    EXPECT_GE(aceptadas, 3);
    EXPECT_LE(aceptadas, 3 + static_cast<int>(segundos * 3) + 1) << segundos << " s";
}

TEST_F(HilosTest, UnaTocaliaQueCambiaDeHiloSigueAtendiendoYSiendoUnica)
{
    // Every machine moves on to the next worker five times a second.
    qputenv("TOCALIA_RELAY_ROTAR", "1");
    arrancar({QStringLiteral("--lecturas"), QStringLiteral("100000")});
    qunsetenv("TOCALIA_RELAY_ROTAR");
    test::TocaliaFalsa segunda;
    ASSERT_TRUE(
        segunda.conectar(relay.url_ws(), QStringLiteral("XIRO-4822"), relay.registrar(QStringLiteral("XIRO-4822"))));
    int leidas = 0;
    tocalia.responder = [&leidas](const ordered_json& p) {
        leidas += p.value("ruta", "") == "generos";
        return p.value("ruta", "") == "pedir" ? ordered_json{{"ok", true}, {"mensaje", "Anotada"}}
                                              : ordered_json{{"ok", true}, {"items", ordered_json::array()}};
    };
    segunda.responder = [](const ordered_json&) { return ordered_json{{"ok", true}, {"items", "segunda"}}; };
    test::Telefono de_la_segunda(relay.url_http() + QStringLiteral("/r/XIRO-4822"));
    // Three seconds of calls, two in flight from each phone: about fifteen
    // moves of each machine, calls reaching the worker it just left, the
    // phones' connections following it.
    std::vector<std::unique_ptr<QNetworkAccessManager>> redes;
    std::map<int, int> estados;
    int en_vuelo = 0;
    QElapsedTimer reloj;
    reloj.start();
    const QUrl url(relay.url_http() + QStringLiteral("/r/") + ID + QStringLiteral("/api/generos"));
    std::function<void(QNetworkAccessManager*)> leer = [&](QNetworkAccessManager* red) {
        QNetworkReply* r = red->get(QNetworkRequest(url));
        ++en_vuelo;
        QObject::connect(r, &QNetworkReply::finished, r, [&, r, red] {
            ++estados[r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()];
            --en_vuelo;
            r->deleteLater();
            if (reloj.elapsed() < 3000)
                leer(red);
        });
    };
    for (int i = 0; i < TELEFONOS; ++i) {
        redes.push_back(std::make_unique<QNetworkAccessManager>());
        leer(redes.back().get());
        leer(redes.back().get());
    }
    int otras = 0;
    while (reloj.elapsed() < 3000)
        otras += de_la_segunda.get(QStringLiteral("/api/generos")).json.value("items", "") != "segunda";
    ASSERT_TRUE(esperar_hasta([&] { return en_vuelo == 0; }, 30000));
    EXPECT_EQ(otras, 0);
    EXPECT_EQ(estados.size(), 1u) << estados.rbegin()->first;
    EXPECT_GT(estados[200], 100);
    EXPECT_EQ(leidas, estados[200]);
    int pedidos = 0;
    for (int i = 0; i < 4; ++i) {
        const auto p = telefono().post(QStringLiteral("/api/pedir"), ordered_json{{"codigo", "0007"}});
        pedidos += p.estado == 200 && p.json.value("mensaje", "") == "Anotada";
    }
    EXPECT_EQ(pedidos, 4);

    // Wherever it is now, the machine is the one connected: a second cabinet
    // is refused and the first is told; a PIN set by the operator reaches it.
    test::TocaliaFalsa otra;
    EXPECT_FALSE(otra.conectar(relay.url_ws(), ID, secreto));
    EXPECT_EQ(otra.recibidos.empty() ? "" : otra.recibidos.back().value("mensaje", ""),
        "ya hay una tocalia conectada con este identificador");
    EXPECT_TRUE(std::any_of(tocalia.recibidos.begin(), tocalia.recibidos.end(),
        [](const ordered_json& m) { return m.value("tipo", "") == "otra_tocalia"; }));
    ASSERT_EQ(relay.orden({QStringLiteral("--pin"), ID, QStringLiteral("5555")}).codigo, 0);
    EXPECT_TRUE(esperar_hasta([&] {
        return std::any_of(tocalia.recibidos.begin(), tocalia.recibidos.end(),
            [](const ordered_json& m) { return m.value("tipo", "") == "ajuste"; });
    }));
    // Gone, it is gone from every worker.
    tocalia.socket().close();
    EXPECT_TRUE(esperar_hasta([&] { return telefono().get(QStringLiteral("/api/sala")).json["en_linea"] == false; }));
    EXPECT_EQ(de_la_segunda.get(QStringLiteral("/api/sala")).json["en_linea"], true);
}

TEST_F(HilosTest, OtroRelayEnElMismoPuertoSeRechazaComoAntes)
{
    arrancar({});
    // Each worker's socket shares the port with the others; a second
    // program must not join them and take half the connections.
    test::RelayReal otro;
    const auto salida = otro.orden({QStringLiteral("--direccion"), QStringLiteral("127.0.0.1"),
        QStringLiteral("--puerto"), QString::number(relay.puerto())});
    EXPECT_EQ(salida.codigo, 1);
    EXPECT_TRUE(salida.err.contains(QStringLiteral("no se pudo escuchar en el puerto"))) << salida.err.toStdString();
    EXPECT_EQ(telefono().get(QStringLiteral("/api/sala")).json["en_linea"], true);
}

}  // namespace
}  // namespace tocalia
