/*
 * Checks how servers' TLS certificates are judged with the system's root certificates alone and
 * with a bundle of the program's own added. usar_paquete chooses the bundle for the whole process,
 * and contexto_ssl follows that choice while contexto_sistema leaves the bundle out. probar tries
 * one connection with a given context and returns a result with its detail; diagnostico turns such
 * outcomes into lines for a person to read. The peers are local: an OpenSSL server with
 * certificates made in a temporary folder, or a bare TCP socket.
 */
#include "tocalia/core/certificados.h"

#include "support/esperar.h"
#include "support/pki.h"

#include <QCoreApplication>
#include <QFile>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace tocalia::certificados {
namespace {

using test::crear_pki;
using test::ServidorOpenssl;

class CertificadosTest : public ::testing::Test {
protected:
    // Runs before dir_ is destroyed, so the process is not left using a bundle in a deleted
    // folder, and the next test starts from the default choice.
    void TearDown() override { usar_paquete(QString()); }
    QTemporaryDir dir_;
};

// The closing lines of a diagnosis where neither set of roots validates. They are compared as a
// list, so wording, indentation and order all count.
const QStringList CAUSAS = {
    QStringLiteral("No valida ni con las raices propias. Las causas tipicas:"),
    QStringLiteral("  - el certificado del servidor es autofirmado o esta vencido"),
    QStringLiteral("  - la fecha y hora del equipo estan mal (revisa el reloj)"),
    QStringLiteral("  - un antivirus o el firewall del local inspecciona el HTTPS"),
    QStringLiteral("    y sustituye el certificado por uno suyo"),
};

TEST_F(CertificadosTest, ElPaqueteCompiladoSumaLasRaicesDeMozillaALasDelSistema)
{
    const QList<QSslCertificate> propias = raices_propias();
    // An ASSERT, because with no compiled roots the sum below would hold without showing anything.
    ASSERT_GT(propias.size(), 100) << "the build should compile Debian's Mozilla list in";
    const QSslConfiguration c = contexto_ssl();
    EXPECT_EQ(c.peerVerifyMode(), QSslSocket::VerifyPeer);
    // The sizes must add up exactly, so a root present in both lists counts twice; removing
    // duplicates in contexto_ssl would break this.
    EXPECT_EQ(c.caCertificates().size(), contexto_sistema().caCertificates().size() + propias.size());
    for (const QSslCertificate& raiz : contexto_sistema().caCertificates())
        ASSERT_TRUE(c.caCertificates().contains(raiz)) << "system roots are kept, never replaced";
}

TEST_F(CertificadosTest, SinPaqueteQuedanLasRaicesDelSistemaYVerificanIgual)
{
    // Two ways to have no usable bundle: a path with no file, and a file with PEM markers around
    // text that is no certificate. Both must fall back to the system roots, not to an empty list
    // or to no verification.
    for (const QString& ruta :
        {dir_.filePath(QStringLiteral("no-existe.pem")), dir_.filePath(QStringLiteral("roto.pem"))}) {
        QFile roto(dir_.filePath(QStringLiteral("roto.pem")));
        ASSERT_TRUE(roto.open(QIODevice::WriteOnly));
        roto.write("-----BEGIN CERTIFICATE-----\nbasura\n-----END CERTIFICATE-----\n");
        roto.close();
        usar_paquete(ruta);
        EXPECT_FALSE(paquete_presente()) << ruta.toStdString();
        EXPECT_EQ(contexto_ssl().caCertificates(), contexto_sistema().caCertificates());
        EXPECT_EQ(contexto_ssl().peerVerifyMode(), QSslSocket::VerifyPeer);
    }
    const test::Pki pki = crear_pki(dir_.path());
    ServidorOpenssl servidor(pki);
    // The CA was made a moment ago, so no system store knows it. The refusal shows that losing the
    // bundle does not switch verification off.
    const Intento i = probar(QStringLiteral("localhost"), servidor.puerto(), contexto_ssl());
    EXPECT_EQ(i.resultado, Resultado::certificado) << i.detalle.toStdString();
    EXPECT_TRUE(i.detalle.startsWith(QStringLiteral("no valida: "))) << i.detalle.toStdString();
    const QStringList lineas = diagnostico(QStringLiteral("localhost"), servidor.puerto());
    // value(0) gives an empty string on an empty list, where [0] would abort the whole test run.
    EXPECT_EQ(lineas.value(0), QStringLiteral("Raices propias de la app: NO viajan con la app"));
}

TEST_F(CertificadosTest, UnaRaizQueSoloTraeElPaqueteValidaConElContextoPropio)
{
    const test::Pki pki = crear_pki(dir_.path());
    // The test CA becomes the bundle. The two probes below then differ only in whether that root
    // is loaded, so the change from certificado to ok comes from it alone.
    usar_paquete(pki.ca);
    ServidorOpenssl servidor(pki);

    const Intento solo_sistema = probar(QStringLiteral("localhost"), servidor.puerto(), contexto_sistema());
    EXPECT_EQ(solo_sistema.resultado, Resultado::certificado);
    const Intento propio = probar(QStringLiteral("localhost"), servidor.puerto(), contexto_ssl());
    EXPECT_EQ(propio.resultado, Resultado::ok) << propio.detalle.toStdString();
    EXPECT_EQ(propio.detalle, QStringLiteral("valida correctamente"));

    const QStringList l = diagnostico(QStringLiteral("localhost"), servidor.puerto());
    // Bundle state, one line for each context, a blank and a two-line conclusion make six. An
    // ASSERT, since the indexes below need them all.
    ASSERT_EQ(l.size(), 6) << l.join('\n').toStdString();
    EXPECT_EQ(l[0], QStringLiteral("Raices propias de la app: si"));
    EXPECT_TRUE(l[1].startsWith(QStringLiteral("Con las raices de Windows: no valida: "))) << l[1].toStdString();
    EXPECT_GT(l[1].size(), QStringLiteral("Con las raices de Windows: no valida: ").size()) << "the reason follows";
    EXPECT_EQ(l[2], QStringLiteral("Con sistema + propias:     valida correctamente"));
    // Both labels fill 27 characters: the first with its own text and one space, the second with
    // 22 characters and five spaces. Changing either label means padding the other again.
    EXPECT_EQ(l[2].indexOf(QStringLiteral("valida")), l[1].indexOf(QStringLiteral("no valida"))) << "details line up";
    EXPECT_EQ(l[3], QString());
    EXPECT_EQ(l[4], QStringLiteral("A este Windows le falta la raiz en su almacen, pero la"));
    EXPECT_EQ(l[5], QStringLiteral("aplicacion la lleva dentro, asi que la conexion funciona."));
}

TEST_F(CertificadosTest, ElNombreDelServidorSeComprueba)
{
    const test::Pki pki = crear_pki(dir_.path());
    usar_paquete(pki.ca);
    ServidorOpenssl servidor(pki);
    // Same trusted certificate, reached by an address it does not name.
    const Intento i = probar(QStringLiteral("127.0.0.2"), servidor.puerto(), contexto_ssl());
    EXPECT_EQ(i.resultado, Resultado::certificado);
    EXPECT_TRUE(i.detalle.startsWith(QStringLiteral("no valida: "))) << i.detalle.toStdString();
}

TEST_F(CertificadosTest, UnServidorAutofirmadoNoValidaConNingunContexto)
{
    // A bundle is loaded, but its CA did not sign the server used below, so adding the program's
    // roots must not help.
    usar_paquete(crear_pki(dir_.path()).ca);
    QTemporaryDir otro;
    ServidorOpenssl servidor(test::autofirmado(otro.path()));
    const QStringList l = diagnostico(QStringLiteral("localhost"), servidor.puerto());
    // Bundle state, two context lines and a blank make four, and the five of CAUSAS make nine;
    // mid(4) below starts right after the blank.
    ASSERT_EQ(l.size(), 9) << l.join('\n').toStdString();
    EXPECT_TRUE(l[1].startsWith(QStringLiteral("Con las raices de Windows: no valida: "))) << l[1].toStdString();
    EXPECT_TRUE(l[2].startsWith(QStringLiteral("Con sistema + propias:     no valida: "))) << l[2].toStdString();
    EXPECT_EQ(l[3], QString());
    EXPECT_EQ(l.mid(4), CAUSAS);
}

TEST_F(CertificadosTest, SinConexionSoloLasSeisLineasDeRed)
{
    // Nothing listens on this port, so the connection is refused at once instead of timing out.
    const int puerto = test::puerto_cerrado();
    const QStringList l = diagnostico(QStringLiteral("127.0.0.1"), puerto);
    const QStringList esperado = {
        QStringLiteral("Raices propias de la app: si"),
        QStringLiteral("Con las raices de Windows: no se pudo conectar: conexion rechazada"),
        QString(),
        QStringLiteral("No hay conexion con 127.0.0.1:%1, asi que no se llego a").arg(puerto),
        QStringLiteral("comprobar ningun certificado. Mira primero:"),
        QStringLiteral("  - que el equipo tenga internet"),
        QStringLiteral("  - que el dominio este bien escrito"),
        QStringLiteral("  - que el firewall del local deje salir por ese puerto"),
    };
    // The second context gets no line: without a connection no certificate was seen, so other
    // roots could not change the outcome.
    EXPECT_EQ(l, esperado);

    // The .invalid domain is reserved and never resolves, so this fails at the name lookup and not
    // at the connection.
    const Intento sin_nombre = probar(QStringLiteral("no-existe.invalid"), 443, contexto_ssl());
    EXPECT_EQ(sin_nombre.resultado, Resultado::red);
    EXPECT_EQ(sin_nombre.detalle, QStringLiteral("no se pudo conectar: nombre no encontrado"));
}

TEST_F(CertificadosTest, FallosDelSaludoTlsSegunSuCausa)
{
    // Each peer accepts the TCP connection, so what separates the cases is only what happens in
    // the handshake.
    struct {
        const char* peer;
        QByteArray dice;  // empty: says nothing at all
        Resultado resultado;
        QString detalle;  // prefix
    } casos[] = {
        // A plain TCP peer that answers garbage: a TLS failure, not a network one.
        {"no habla TLS", "no tls\r\n\r\n", Resultado::certificado, QStringLiteral("error TLS: ")},
        // Connected, then silence: a time-out, not the certificate's fault.
        {"mudo", {}, Resultado::red, QStringLiteral("no se pudo conectar: tiempo de espera agotado")},
    };
    for (const auto& c : casos) {
        QTcpServer servidor;
        // Port 0 lets the system pick a free one, so parallel runs do not collide.
        ASSERT_TRUE(servidor.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&servidor, &QTcpServer::newConnection, [&] {
            // The socket is a child of the server and is freed with it at the end of each pass.
            // Until then it stays open, so the silent peer is really silent and not disconnected.
            QTcpSocket* s = servidor.nextPendingConnection();
            if (!c.dice.isEmpty())
                s->write(c.dice);
        });
        // The handler above runs on this thread's event loop. A probe that held this thread would
        // keep the peer from answering, and the garbage case would look like the silent one.
        const Intento i = test::en_hilo(
            [&] { return probar(QStringLiteral("127.0.0.1"), servidor.serverPort(), contexto_ssl(), 1000); });
        EXPECT_EQ(i.resultado, c.resultado) << c.peer << ": " << i.detalle.toStdString();
        // Only the start is compared, because the rest of a TLS error is the library's own
        // wording.
        EXPECT_TRUE(i.detalle.startsWith(c.detalle)) << c.peer << ": " << i.detalle.toStdString();
    }
}

}  // namespace
}  // namespace tocalia::certificados
