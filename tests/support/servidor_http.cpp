/*
 * Builds ZIP packages through libzip and plays a scripted HTTP peer for downloads. Data from a
 * connection goes to leer_peticion(), which gathers it until the header ends, records the request
 * and looks its path up in `rutas`. A known route gets its header at once and its body in timed
 * pieces, so the test must keep the event loop running. The route is copied when the request is
 * read, so changes to `rutas` affect later requests only.
 */
#include "support/servidor_http.h"

#include <QFile>
#include <QTcpSocket>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>
#include <zip.h>

namespace tocalia::test {

void hacer_zip(const QString& ruta, const std::vector<Miembro>& miembros)
{
    int error = 0;
    zip_t* za = zip_open(QFile::encodeName(ruta).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(za, nullptr) << error;
    for (const Miembro& m : miembros) {
        const QByteArray nombre = m.nombre.toUtf8();
        zip_int64_t i = -1;
        if (m.nombre.endsWith(QLatin1Char('/'))) {
            i = zip_dir_add(za, nombre.constData(), ZIP_FL_ENC_UTF_8);
        } else {
            // The final 0 leaves the bytes with the caller. libzip reads them as late as
            // zip_close(), so `miembros` must stay unchanged until then.
            zip_source_t* fuente = zip_source_buffer(za, m.datos.constData(), m.datos.size(), 0);
            i = zip_file_add(za, nombre.constData(), fuente, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
            ASSERT_GE(i, 0) << zip_strerror(za);
            zip_set_file_compression(za, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0);
        }
        ASSERT_GE(i, 0) << m.nombre.toStdString() << ": " << zip_strerror(za);
        // The Unix mode goes in the upper 16 bits. A file with mode 0644 becomes 0100644, or
        // 0x81A4, and is stored as 0x81A40000; a folder gets 040755 whatever its `modo` says.
        zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX,
            static_cast<zip_uint32_t>((m.nombre.endsWith(QLatin1Char('/')) ? 040755 : (0100000 | m.modo)) << 16));
    }
    ASSERT_EQ(zip_close(za), 0) << zip_strerror(za);
}

ServidorHttp::ServidorHttp()
{
    EXPECT_TRUE(servidor_.listen(QHostAddress::LocalHost, 0));
    connect(&servidor_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* s = servidor_.nextPendingConnection()) {
            s->setParent(this);
            connect(s, &QTcpSocket::readyRead, this, [this, s] { leer_peticion(s); });
        }
    });
}

QString ServidorHttp::url(const QString& camino) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(servidor_.serverPort()).arg(camino);
}

void ServidorHttp::leer_peticion(QTcpSocket* s)
{
    QByteArray& b = buffers_[s];
    b += s->readAll();
    // A request may arrive in several reads, so nothing is answered until the blank line that ends
    // the header is in the buffer.
    const int fin = b.indexOf("\r\n\r\n");
    if (fin < 0)
        return;
    const QList<QByteArray> lineas = b.left(fin).split('\n');
    b.clear();
    // "GET /a HTTP/1.1" gives "/a". A line without a second word gives an empty path, since
    // value() doesn't fail on a missing index.
    const QString camino = QString::fromLatin1(lineas.value(0).split(' ').value(1));
    for (const QByteArray& l : lineas)
        if (l.toLower().startsWith("user-agent:"))
            agentes << QString::fromLatin1(l.mid(11).trimmed());
    pedidas << camino;
    if (!rutas.contains(camino)) {
        s->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        s->disconnectFromHost();
        return;
    }
    const Ruta r = rutas.value(camino);
    if (r.colgar)
        return;
    QByteArray cabecera =
        "HTTP/1.1 " + QByteArray::number(r.estado) + (r.estado == 200 ? " OK" : " Otro") + "\r\nConnection: close\r\n";
    // The length is that of the whole body even when `cortar_tras` shortens it, so the client can
    // tell that bytes are lacking.
    if (r.con_largo)
        cabecera += "Content-Length: " + QByteArray::number(r.cuerpo.size()) + "\r\n";
    if (!r.ubicacion.isEmpty())
        cabecera += "Location: " + r.ubicacion + "\r\n";
    s->write(cabecera + "\r\n");
    const QByteArray cuerpo = r.cortar_tras >= 0 ? r.cuerpo.left(r.cortar_tras) : r.cuerpo;
    auto enviado = std::make_shared<qint64>(0);
    auto* t = new QTimer(s);
    t->setInterval(r.pausa_ms);
    // A body of 100000 bytes goes out as 65536 and then 34464. A cut route stops there with the
    // connection still open, while a normal one closes it, which marks the end when no length was
    // sent.
    connect(t, &QTimer::timeout, s, [s, t, cuerpo, enviado, r] {
        const QByteArray trozo = cuerpo.mid(*enviado, 65536);
        s->write(trozo);
        *enviado += trozo.size();
        if (*enviado >= cuerpo.size()) {
            t->stop();
            if (r.cortar_tras < 0)
                s->disconnectFromHost();
        }
    });
    t->start();
}

}  // namespace tocalia::test
