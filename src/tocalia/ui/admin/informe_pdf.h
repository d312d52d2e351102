// The printed takings report: an A4 PDF for the accountant with the business
// title, the range, its totals, the chart of its last 30 days and the hours
// of its last night, then the totals per month, per week and per day, with
// page numbers. Written like the code list: 300 dpi, no margins of the
// device, and the file appears only when complete.
//
// GUI thread only (the charts are graphics widgets); a QApplication must
// exist. Throws informe::InformeError when the file cannot be written.
#pragma once

#include "tocalia/playback/informe.h"

#include <QString>

namespace tocalia::ui {

struct ResumenInforme {
    int dias = 0;
    int paginas = 0;
};

// `titulo` empty: the setting `titulo`.
ResumenInforme escribir_informe_pdf(const QString& ruta, const informe::Informe& informe, const QString& titulo = {});

// The console's and the exports' writer by the file's extension: ".csv" or
// ".pdf" (any case). Returns the pages written (0 for a CSV). Throws
// informe::InformeError for another extension, with the text
// "El informe se guarda como .pdf o .csv: {ruta}".
ResumenInforme escribir_informe(const QString& ruta, const informe::Informe& informe);

}  // namespace tocalia::ui
