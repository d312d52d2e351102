/*
 * Returns the long help texts that the settings groups hand to their help buttons. Each function
 * gives back one literal built at compile time and touches no shared state, so the calls need no
 * order. Line breaks inside the literals separate paragraphs and numbered steps; the other splits
 * between adjacent pieces are joined without a space, so each piece must carry its own.
 */
#include "tocalia/ui/admin/ajustes_ayudas.h"

namespace tocalia::ui::ayuda_ajustes {

// GrupoReproduccion shows this page. It names no number of minutes, so the range of
// volumen_desbloqueo_min can change without touching it, but the command number, the keys and the
// quoted tab and button names are repeated here by hand.
QString volumen_sin_control()
{
    return QStringLiteral(
        "El volumen no esta en el teclado numerico porque los clientes lo cambiaban sin querer mientras buscaban los "
        "digitos.\n\n"
        "Si el control remoto se perdio o se quedo sin pilas, el comando 040 es la otra forma:\n"
        "1. Escribe 040 y pulsa ENTER.\n"
        "2. La tocalia pide la clave del operador.\n"
        "3. Durante los minutos que configuras aqui, las teclas + y - suben y bajan el volumen, y un aviso rojo se ve "
        "en la cabecera.\n"
        "4. Pasado ese tiempo, + y - vuelven a pasar paginas.\n\n"
        "Funciona por tiempo y no con un interruptor porque el riesgo real es olvidarse de volver a bloquearlo. Cada "
        "pulsacion de + o - vuelve a empezar la cuenta.\n\n"
        "El volumen tambien se cambia con \"Vol -\" y \"Vol +\" en la pestana \"Cola y reproduccion\".");
}

// The rule that levelling lowers and does not raise explains the advice on the reference. A song
// measured at -14 LUFS loses 2 dB with the reference at -16 and 6 dB at -20; one at -18 is left as
// it is at -16 and loses 2 dB at -20.
QString volumen_parejo()
{
    return QStringLiteral(
        "POR QUE SUENAN DISTINTO\n"
        "Cada archivo trae su nivel grabado dentro. Una biblioteca de local mezcla MP3 viejos ripeados de CD, "
        "descargas "
        "recientes y videoclips: puede haber hasta 12 dB de diferencia entre una cancion y la siguiente.\n\n"
        "QUE HACE LA NIVELACION\n"
        "Mide cada pista una sola vez, guarda la correccion y la aplica al reproducirla. El volumen que eliges no "
        "cambia. Solo baja, nunca sube: conviene poner el volumen general un poco mas alto que antes.\n\n"
        "COMO MIDE\n"
        "1. Si el archivo trae una etiqueta ReplayGain, se lee al instante.\n"
        "2. Si no, ffmpeg decodifica la pista entera (entre medio segundo y unos segundos por cancion), una sola vez, "
        "y el resultado queda guardado.\n"
        "Sin ffmpeg solo funciona la primera forma. En Debian se instala con: sudo apt install ffmpeg\n\n"
        "EL NIVEL DE REFERENCIA\n"
        "-16 LUFS, el valor de las plataformas de streaming, le va bien a un local. Bajarlo, por ejemplo a -20, deja "
        "mas margen y suena mas suave; subirlo aprieta todo mas.");
}

// GrupoVideo shows this page. The seconds it mentions are the segundos_menu box, from 3 to 300,
// and its one-monitor case is the one for which that group adds a notice of its own.
QString video()
{
    return QStringLiteral(
        "CON UN SOLO MONITOR\n"
        "El video llena la zona del menu de seleccion. El menu vuelve en cuanto un cliente pulsa una tecla, y el video "
        "regresa pasados los segundos que configuras aqui.\n\n"
        "CON DOS MONITORES\n"
        "El video se ve a pantalla completa en el televisor del local, con una franja que anuncia lo que suena y lo "
        "que "
        "viene, mientras la pantalla del mueble muestra siempre el menu. Es lo recomendado para un negocio.\n\n"
        "SIN VIDEO\n"
        "Los videoclips suenan solo como audio: para equipos lentos o pantallas chicas.\n\n"
        "La duracion de los videos se lee de la cabecera del archivo (MP4, MOV y AVI); si no se puede, se anota la "
        "primera vez que la pista suena.");
}

// GrupoActualizaciones shows this page beside its title. It quotes the "Instalar ahora" button by
// its label and refers to the hours set in that group, so a change to either belongs here too.
QString actualizaciones()
{
    return QStringLiteral(
        "La tocalia informa su version cada vez que se conecta al servidor. Cuando alli se publica una version mas "
        "nueva, la descarga en segundo plano y comprueba su SHA-256 antes de tocar nada; un paquete que no coincide "
        "con "
        "su suma de comprobacion se descarta.\n\n"
        "Nunca se instala en pleno servicio: espera a quedar en reposo (sin musica y sin nadie en la cola) y entonces "
        "se "
        "instala sola dentro de las horas configuradas, o espera a que pulses \"Instalar ahora\".\n\n"
        "Al instalar, el programa se cierra, un script reemplaza sus archivos y lo vuelve a abrir en unos segundos. La "
        "biblioteca, los codigos, los creditos y los ajustes se conservan porque viven aparte, en la carpeta de "
        "datos.\n\n"
        "Si la tocalia esta instalada en una carpeta protegida (la carpeta de programas del sistema), hay que abrirla "
        "como administrador para instalar, y asi lo avisa.\n\n"
        "Una copia que corre desde el codigo fuente, en vez del ejecutable empaquetado, no se auto-actualiza.");
}

}  // namespace tocalia::ui::ayuda_ajustes
