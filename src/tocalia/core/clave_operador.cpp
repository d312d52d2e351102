#include "tocalia/core/clave_operador.h"

#include "tocalia/core/config.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QStringList>
#include <algorithm>
#include <exception>
#include <optional>
#include <stdexcept>

namespace tocalia::clave_operador {

namespace {

const QString CLAVE = QStringLiteral("clave_admin");
const QString FALLOS = QStringLiteral("clave_fallos");
const QString HASTA = QStringLiteral("clave_espera_hasta");
// "pbkdf2-sha256$iterations$digits$salt$key", salt and key in base64: the
// marker keeps the stored text from ever being digits alone.
const QString MARCA_METODO = QStringLiteral("pbkdf2-sha256");
constexpr int LARGO_SAL = 16;
constexpr int LARGO_LLAVE = 32;
// A stored count beyond this is garbage: deriving it would freeze the screen.
constexpr int MAX_ITERACIONES = 2'000'000;

struct Protegida {
    int iteraciones = 0;
    int digitos = 0;
    QByteArray sal;
    QByteArray llave;
};

bool solo_digitos(const QString& texto)
{
    if (texto.isEmpty())
        return false;
    for (const QChar c : texto)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

QByteArray derivar(const QString& digitos, const QByteArray& sal, int iteraciones)
{
    return QPasswordDigestor::deriveKeyPbkdf2(
        QCryptographicHash::Sha256, digitos.toUtf8(), sal, iteraciones, LARGO_LLAVE);
}

// Compares every byte whatever the first difference, so the time a check
// takes tells nothing about how much of the key matched.
bool iguales(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diferencia = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diferencia |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diferencia == 0;
}

std::optional<Protegida> leer_protegida(const QString& guardada)
{
    const QStringList partes = guardada.split(QLatin1Char('$'));
    if (partes.size() != 5 || partes[0] != MARCA_METODO)
        return std::nullopt;
    bool ok_iter = false;
    bool ok_dig = false;
    Protegida r;
    r.iteraciones = partes[1].toInt(&ok_iter);
    r.digitos = partes[2].toInt(&ok_dig);
    const auto sal = QByteArray::fromBase64Encoding(partes[3].toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    const auto llave = QByteArray::fromBase64Encoding(partes[4].toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!ok_iter || !ok_dig || r.iteraciones < 1 || r.iteraciones > MAX_ITERACIONES || r.digitos < 1 || !sal ||
        !llave || sal.decoded.size() != LARGO_SAL || llave.decoded.size() != LARGO_LLAVE)
        return std::nullopt;
    r.sal = *sal;
    r.llave = *llave;
    return r;
}

bool es_protegida(const QString& guardada)
{
    return guardada.startsWith(MARCA_METODO + QLatin1Char('$'));
}

// The wait that `fallos` wrong codes in a row earn: none below the limit,
// then 30 s doubling at each further one, at most 15 min.
int espera_por(long long fallos)
{
    if (fallos < FALLOS_PERMITIDOS)
        return 0;
    const long long dobles = std::min<long long>(fallos - FALLOS_PERMITIDOS, 10);
    return static_cast<int>(std::min<long long>(ESPERA_MAXIMA_S, ESPERA_INICIAL_S * (1LL << dobles)));
}

long long leer_entero(const QString& clave)
{
    return std::max(0LL, texto_a_entero(get_config().get(clave)).value_or(0));
}

}  // namespace

bool clave_correcta(const QString& digitos)
{
    if (!solo_digitos(digitos))
        return false;
    const QString guardada = get_config().get(CLAVE);
    if (es_protegida(guardada)) {
        const std::optional<Protegida> prot = leer_protegida(guardada);
        return prot && iguales(derivar(digitos, prot->sal, prot->iteraciones), prot->llave);
    }
    if (!iguales(digitos.toUtf8(), guardada.toUtf8()))
        return false;
    try {
        guardar_clave(digitos);
    } catch (const std::exception&) {
        // The code was right; the upgrade is tried again at the next pass.
    }
    return true;
}

void guardar_clave(const QString& codigo)
{
    // A code the keypad could never type would lock the operator out.
    if (!solo_digitos(codigo))
        throw std::invalid_argument("the operator code must be digits");
    quint32 azar[LARGO_SAL / sizeof(quint32)];
    QRandomGenerator::system()->fillRange(azar);
    const QByteArray sal(reinterpret_cast<const char*>(azar), LARGO_SAL);
    const QString texto =
        QStringList{
            MARCA_METODO,
            QString::number(ITERACIONES),
            QString::number(codigo.size()),
            QString::fromLatin1(sal.toBase64()),
            QString::fromLatin1(derivar(codigo, sal, ITERACIONES).toBase64()),
        }
            .join(QLatin1Char('$'));
    get_config().set(CLAVE, texto);
}

int digitos_de_clave()
{
    const QString guardada = get_config().get(CLAVE);
    if (es_protegida(guardada)) {
        const std::optional<Protegida> prot = leer_protegida(guardada);
        return prot ? prot->digitos : 0;
    }
    return static_cast<int>(guardada.size());
}

int espera_restante(qint64 ahora)
{
    const long long restante = leer_entero(HASTA) - ahora;
    if (restante <= 0)
        return 0;
    // A clock set back must not turn the wait into hours.
    return static_cast<int>(std::min<long long>(restante, espera_por(leer_entero(FALLOS))));
}

int espera_restante()
{
    return espera_restante(QDateTime::currentSecsSinceEpoch());
}

Intento intentar(const QString& digitos, qint64 ahora)
{
    if (const int espera = espera_restante(ahora); espera > 0)
        return {Resultado::en_espera, espera};
    // ENTER on nothing guesses nothing.
    if (digitos.isEmpty())
        return {Resultado::incorrecta, 0};
    Config& cfg = get_config();
    if (clave_correcta(digitos)) {
        if (leer_entero(FALLOS) != 0)
            cfg.set(FALLOS, 0);
        if (leer_entero(HASTA) != 0)
            cfg.set(HASTA, 0);
        return {Resultado::correcta, 0};
    }
    const long long fallos = leer_entero(FALLOS) + 1;
    const int espera = espera_por(fallos);
    cfg.set(FALLOS, QString::number(fallos));
    if (espera > 0)
        cfg.set(HASTA, QString::number(ahora + espera));
    return {Resultado::incorrecta, espera};
}

Intento intentar(const QString& digitos)
{
    return intentar(digitos, QDateTime::currentSecsSinceEpoch());
}

QString texto_espera(int segundos)
{
    return QStringLiteral("Demasiados intentos: espera %1 s").arg(segundos);
}

}  // namespace tocalia::clave_operador
