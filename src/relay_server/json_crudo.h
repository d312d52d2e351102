// Checks that a text is one JSON object, without building it: the relay
// hands a jukebox's answer to the phone as the jukebox wrote it, and only
// needs to know it is JSON. Strict RFC 8259 (UTF-8 checked, no trailing
// commas, no comments); nesting deeper than 64 counts as not valid, so a
// caller that must decide falls back to a full parser. Any thread.
#pragma once

#include <string_view>

namespace tocalia::relay_server {

bool es_objeto_json(std::string_view texto);

// For a message exactly {"tipo":"respuesta","id":N,"datos":{...}} as the
// jukebox writes it: N and the "datos" text; false for any other shape.
bool respuesta_cruda(std::string_view texto, long long& id, std::string_view& datos);

}  // namespace tocalia::relay_server
