/*
 * Runs the program as a child process on its own X server and drives it through xdotool. Start it
 * with arrancar, then give a window the focus, because the key methods send to whichever window
 * holds it.
 */
#include "support/programa_x.h"

namespace tocalia::test {

ProgramaEnX::ProgramaEnX(const QString& pantalla)
    : x_(pantalla)
{
}

ProgramaEnX::~ProgramaEnX()
{
    // The program is killed while its X server is still up, since the members are destroyed after
    // this body.
    terminar();
}

void ProgramaEnX::terminar()
{
    if (programa_.state() != QProcess::NotRunning) {
        programa_.kill();
        programa_.waitForFinished(5000);
    }
}

QString ProgramaEnX::arrancar(const QStringList& args, int ms)
{
    programa_.setProcessEnvironment(x_.entorno());
    programa_.setProcessChannelMode(QProcess::MergedChannels);
    programa_.start(QStringLiteral(TOCALIA_BIN), args);
    if (!programa_.waitForStarted(30000))
        return {};
    return x_.esperar_ventana(QStringLiteral("TOCALIA"), ms);
}

void ProgramaEnX::enfocar(const QString& id)
{
    // --sync waits until the focus has really changed, so keys sent next do not reach the previous
    // window.
    x_.xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), id});
}

bool ProgramaEnX::teclas(const QStringList& nombres)
{
    QStringList args{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("60")};
    args += nombres;
    return x_.xdotool(args).code == 0;
}

bool ProgramaEnX::escribir(const QString& texto)
{
    return x_.xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), texto}).code == 0;
}

QStringList ProgramaEnX::digitos(const QString& texto)
{
    QStringList k;
    for (const QChar c : texto)
        k.append(QString(c));
    return k;
}

bool ProgramaEnX::clave(const QString& codigo)
{
    const QString dialogo = x_.esperar_ventana(QStringLiteral("CLAVE DEL OPERADOR"));
    if (dialogo.isEmpty())
        return false;
    enfocar(dialogo);
    // A code of "1234" is sent as the keys 1, 2, 3, 4 and Return.
    return teclas(digitos(codigo) + QStringList{QStringLiteral("Return")});
}

std::string ProgramaEnX::salida()
{
    // Reading empties the buffer, so a second call returns just what arrived since the first.
    return programa_.readAll().toStdString();
}

}  // namespace tocalia::test
