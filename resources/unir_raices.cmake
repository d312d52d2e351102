# cmake -DCARPETA=<folder of *.crt> -DSALIDA=<pem> -P unir_raices.cmake
# Concatenates the certificates in name order, so the bundle is reproducible.
# An empty or missing folder gives an empty bundle (the program then trusts
# the system roots alone).
file(GLOB _crts "${CARPETA}/*.crt")
list(SORT _crts)
set(_pem "")
foreach(_crt IN LISTS _crts)
  file(READ "${_crt}" _texto)
  string(APPEND _pem "${_texto}")
  if(NOT _texto MATCHES "\n$")
    string(APPEND _pem "\n")
  endif()
endforeach()
file(WRITE "${SALIDA}.tmp" "${_pem}")
file(RENAME "${SALIDA}.tmp" "${SALIDA}")
