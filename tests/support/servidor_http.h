// Peers for update tests: a small HTTP/1.1 server on the test's thread that
// serves fixed routes (with or without a length, redirects, hangs, cuts), and
// ZIP packages written with libzip.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <vector>

class QTcpSocket;

namespace tocalia::test {

struct Miembro {
    QString nombre;  // ending in "/" for a folder
    QByteArray datos;
    int modo = 0644;
};

// Writes the members (stored, not compressed, so a test can damage a
// member's bytes in place) with their Unix modes.
void hacer_zip(const QString& ruta, const std::vector<Miembro>& miembros);

struct Ruta {
    int estado = 200;
    QByteArray cuerpo{};
    bool con_largo = true;
    QByteArray ubicacion{};  // Location of a redirect
    bool colgar = false;  // never answer
    qint64 cortar_tras = -1;  // stop sending after so many body bytes
    int pausa_ms = 5;  // between 64 KiB pieces
};

class ServidorHttp : public QObject {
public:
    ServidorHttp();
    QString url(const QString& camino) const;
    QMap<QString, Ruta> rutas;
    QStringList pedidas;
    QStringList agentes;

private:
    void leer_peticion(QTcpSocket* s);

    QTcpServer servidor_;
    QMap<QTcpSocket*, QByteArray> buffers_;
};

}  // namespace tocalia::test
