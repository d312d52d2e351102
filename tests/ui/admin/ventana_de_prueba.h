// Fixture for the administration's tab tests: a fresh data folder, an engine
// over a media backend the test controls, and the window built on demand.
// Songs point at real files (copies of one short tone), so the engine can
// play them.
#pragma once

#include "support/catalogo_sql.h"
#include "support/data_folder.h"
#include "support/fake_media.h"
#include "support/media.h"
#include "support/reglas_de_prueba.h"
#include "tocalia/core/config.h"
#include "tocalia/playback/engine.h"
#include "tocalia/ui/admin/admin.h"

#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace tocalia::test {

// A notice the engine showed on the customer screen.
struct Aviso {
    QString texto;
    QString nivel;
    bool operator==(const Aviso&) const = default;
};

inline void PrintTo(const Aviso& a, std::ostream* os)
{
    *os << '{' << a.texto.toStdString() << ", " << a.nivel.toStdString() << '}';
}

class VentanaDePrueba : public DataFolderTest {
protected:
    void SetUp() override
    {
        DataFolderTest::SetUp();
        sin_reglas_de_admision(0);
        auto fake = std::make_unique<FakeMediaBackend>();
        media = fake.get();
        engine = std::make_unique<Engine>(std::move(fake));
        QObject::connect(engine.get(), &Engine::message, [this](const QString& t, NivelAviso n) {
            avisos.push_back({t, texto_nivel(n)});
        });
        genero = sql_genero(db(), QStringLiteral("Rock"));
        artista = sql_artista(db(), genero, QStringLiteral("Banda"));
    }

    void TearDown() override
    {
        admin.reset();
        engine.reset();
        DataFolderTest::TearDown();
    }

    void abrir() { admin = std::make_unique<ui::VentanaAdmin>(*engine); }

    // Builds the window, shows it with that tab in front and returns the tab.
    template <typename Pestana> Pestana* abrir_en()
    {
        abrir();
        auto* pestana = admin->findChild<Pestana*>();
        EXPECT_NE(pestana, nullptr);
        if (!pestana)
            return nullptr;
        admin->pestanas()->setCurrentWidget(pestana);
        admin->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(admin.get()));
        return pestana;
    }

    Song cancion(const QString& titulo, double duracion = 180.0)
    {
        const QString path =
            copiar(tono(QStringLiteral("admin.mp3"), 0.5), file(QStringLiteral("musica")), titulo + ".mp3");
        return sql_cancion(db(), artista, CancionSql{.title = titulo, .path = path, .duration = duracion});
    }

    // The one button of `dentro` with exactly this text.
    static QPushButton* boton(QWidget* dentro, const QString& texto)
    {
        QPushButton* hallado = nullptr;
        for (QPushButton* b : dentro->findChildren<QPushButton*>()) {
            if (b->text() != texto)
                continue;
            EXPECT_EQ(hallado, nullptr) << "two buttons " << texto.toStdString();
            hallado = b;
        }
        EXPECT_NE(hallado, nullptr) << "no button " << texto.toStdString();
        return hallado;
    }

    // A mouse click on that button.
    static void pulsar(QWidget* dentro, const QString& texto)
    {
        if (QPushButton* b = boton(dentro, texto))
            QTest::mouseClick(b, Qt::LeftButton);
    }

    FakeMediaBackend* media = nullptr;
    std::unique_ptr<Engine> engine;
    std::unique_ptr<ui::VentanaAdmin> admin;
    std::vector<Aviso> avisos;
    qint64 genero = 0;
    qint64 artista = 0;
};

}  // namespace tocalia::test
