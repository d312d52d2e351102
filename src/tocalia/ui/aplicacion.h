// The program's QApplication: the one error boundary of the GUI thread, and
// Qt's own Spanish. A failure that escapes any event handler, slot or timer
// (a database that refuses a write, say) is logged once and shown where the
// person is: a warning box over the administration, the engine's error
// notice on the customer window; the program goes on. GUI thread only.
#pragma once

#include "tocalia/core/models.h"

#include <QApplication>
#include <QPointer>
#include <QString>
#include <exception>

class QTranslator;

namespace tocalia {
class Engine;
}

namespace tocalia::ui {

class Aplicacion : public QApplication {
    Q_OBJECT
public:
    Aplicacion(int& argc, char** argv);

    // Qt's own texts (standard buttons, the file dialog, network errors) in
    // Spanish from here on; false when the machine lacks Qt's translations.
    bool hablar_espanol();
    ~Aplicacion() override;

    bool notify(QObject* receptor, QEvent* evento) override;

    // The engine whose error notice the customer window shows; without one a
    // failure outside the administration is only logged.
    void set_engine(Engine* engine);

    // Title of the warning box shown over the administration.
    static QString titulo_del_aviso();

private:
    void informar(QObject* receptor, const QString& texto);

    QTranslator* traductor_ = nullptr;
    QPointer<Engine> engine_;
    bool avisando_ = false;
};

// Loads qtbase_es from Qt's translations folder into the application; false
// when the file is not there (the texts stay in English).
bool cargar_traduccion_de_qt(QTranslator& traductor);

}  // namespace tocalia::ui
