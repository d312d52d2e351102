// Read routes answered through the whole remote path on loopback: a Qt
// WebSocket server plays the relay, the real ClienteRelay answers on its
// worker thread from a large catalogue, and each iteration is one request
// sent and its answer received (latency; items/s is answers per second).
//   TOCALIA_BENCH_CANCIONES  songs in the catalogue (100000)
#include "biblioteca_sintetica.h"
#include "resumen.h"

#include "support/fake_media.h"
#include "support/relay_de_prueba.h"
#include "tocalia/core/config.h"
#include "tocalia/core/db.h"
#include "tocalia/playback/engine.h"
#include "tocalia/remote/api.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <memory>

using namespace tocalia;
using nlohmann::ordered_json;

namespace {

// The objects below depend on each other, so setup builds them in order and the report step takes
// them down explicitly instead of leaving it to static destruction.
std::unique_ptr<QTemporaryDir> trabajo;
std::unique_ptr<Engine> engine;
std::unique_ptr<RemotoEngine> remoto;
std::unique_ptr<test::RelayDePrueba> relay;
qint64 siguiente_id = 0;
qint64 contestada = 0;  // id of the latest answer

// Sends one request and runs the event loop until its answer is in.
bool preguntar(const char* ruta, const ordered_json& params)
{
    const qint64 id = ++siguiente_id;
    relay->enviar({{"tipo", "peticion"}, {"id", id}, {"ruta", ruta}, {"params", params}});
    QElapsedTimer reloj;
    reloj.start();
    while (contestada != id) {
        if (reloj.elapsed() > 10000)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

void BM_Buscar(benchmark::State& state)
{
    for (auto _ : state) {
        if (!preguntar("buscar", {{"q", "a"}}))
            state.SkipWithError("sin respuesta");
    }
    state.SetItemsProcessed(state.iterations());
}

// The same answer computed in place, without the transport.
void BM_EstadoDirecto(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(api::estado(*engine));
}

// Set against BM_EstadoDirecto, the difference shows roughly what the JSON messages, the socket
// and the thread change add.
void BM_Estado(benchmark::State& state)
{
    for (auto _ : state) {
        if (!preguntar("estado", ordered_json::object()))
            state.SkipWithError("sin respuesta");
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

int main(int argc, char** argv)
{
    return bench::correr(
        argc, argv,
        [] {
            trabajo = std::make_unique<QTemporaryDir>();
            set_db(std::make_unique<Database>(trabajo->filePath(QStringLiteral("catalogo.db"))));
            const int n = bench::entero_del_entorno("TOCALIA_BENCH_CANCIONES", 100000);
            const bench::Catalogo c = bench::poblar_catalogo(get_db(), n);
            // A queue of 20 songs, so "estado" has work to do.
            get_db().execute(QStringLiteral("INSERT INTO queue(song_id, priority, seq) SELECT id, 0, id FROM songs "
                                            "WHERE missing = 0 ORDER BY id LIMIT 20"));
            // Stored before the Engine is built, like the catalogue and the queue, so it finds all
            // three in place. The setup never calls start() on it.
            get_config().set(QStringLiteral("musica_ambiental"), false);
            engine = std::make_unique<Engine>(std::make_unique<test::FakeMediaBackend>());
            remoto = std::make_unique<RemotoEngine>(*engine);
            relay = std::make_unique<test::RelayDePrueba>();
            // Installed before the relay listens, so no message can arrive without a handler. The
            // id is copied out before the lists are cleared, because m is only a reference.
            // Messages of other kinds stay in the lists until the next answer.
            relay->al_recibir = [](const ordered_json& m) {
                if (m["tipo"] == "respuesta") {
                    contestada = m["id"].get<qint64>();
                    relay->recibidos.clear();  // keep memory flat over many iterations
                    relay->crudos.clear();
                    relay->momentos.clear();
                }
            };
            if (!relay->escuchar())
                throw std::runtime_error("el relay no escucha");
            remoto->iniciar_relay(relay->url(), QStringLiteral("XIRO-4821"), QStringLiteral("secreto"));
            QElapsedTimer reloj;
            reloj.start();
            // The relay's socket lives on this thread, so the connection can only complete while
            // events are processed here. The check after the loop tells success from running out
            // of time.
            while (!remoto->relay_conectado() && reloj.elapsed() < 10000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            if (!remoto->relay_conectado())
                throw std::runtime_error("el cliente no llego a conectarse");
            std::printf("Catalogo de %d canciones, 20 en cola, relay en %s\n", c.canciones, qPrintable(relay->url()));
            // Real time matters because the answers are computed on the client's worker thread,
            // which the CPU time of this thread would not include.
            for (auto* b : {benchmark::RegisterBenchmark("BM_Buscar", BM_Buscar),
                     benchmark::RegisterBenchmark("BM_Estado", BM_Estado),
                     benchmark::RegisterBenchmark("BM_EstadoDirecto", BM_EstadoDirecto)})
                b->Repetitions(5)->ReportAggregatesOnly()->UseRealTime()->Unit(benchmark::kMillisecond);
        },
        [](const bench::Resumen& r) {
            const auto ms = [&r](const char* n) {
                const auto s = r.segundos(n);
                return s ? std::optional(*s * 1e3) : std::nullopt;
            };
            r.meta("\"buscar\" por el WebSocket (mediana)", ms("BM_Buscar"), "ms", true, 50);
            r.meta("\"estado\" por el WebSocket (mediana)", ms("BM_Estado"), "ms", true, 20);
            if (const auto d = ms("BM_EstadoDirecto"))
                std::printf("  \"estado\" calculado sin transporte: %.3f ms\n", *d);
            // With one request at a time, the rate is just the inverse of the latency: 2 ms per
            // answer gives 500 per second. It says nothing about parallel requests.
            for (const char* n : {"BM_Buscar", "BM_Estado"})
                if (const auto s = r.segundos(n))
                    std::printf("  %s: %.0f respuestas por segundo\n", n, 1.0 / *s);
            // remoto goes first because it was built on a reference to the engine, and with it
            // gone the relay has no client left to serve. The database follows its users, and the
            // directory comes last.
            remoto.reset();
            engine.reset();
            relay.reset();
            set_db(nullptr);
            trabajo.reset();
        });
}
