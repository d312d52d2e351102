// A real browser for the phone page: Debian's headless chromium driven by
// chromedriver through WebDriver (W3C) over HTTP, with a fresh profile, the
// viewport of a phone (390 x 844) and no network of its own beyond loopback.
#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <nlohmann/json.hpp>

namespace tocalia::test {

class Navegador {
public:
    using ordered_json = nlohmann::ordered_json;

    Navegador();
    ~Navegador();

    // Starts chromedriver and a browser session; false with `error()` set.
    bool abrir(int ancho = 390, int alto = 844);
    const QString& error() const { return error_; }

    void ir(const QString& url);
    // The value a script returns (its body, as for WebDriver's execute).
    ordered_json js(const QString& script, const ordered_json& args = ordered_json::array());
    // Waits until the script returns true.
    bool esperar(const QString& script, int ms = 20000);
    // The WebDriver id of the first element matching a CSS selector, or empty.
    QString elemento(const QString& css);
    void clic(const QString& css);
    void escribir(const QString& css, const QString& texto);
    // The page as a PNG file.
    bool captura(const QString& archivo);

private:
    ordered_json pedir(const QByteArray& metodo, const QString& ruta, const ordered_json& cuerpo = nullptr);

    QTemporaryDir perfil_;
    QProcess driver_;
    QNetworkAccessManager red_;
    QString base_;
    QString sesion_;
    QString error_;
};

}  // namespace tocalia::test
