# The root bundle the program carries: every certificate of Debian's Mozilla
# list concatenated into one PEM at build time and compiled in as the Qt
# resource ":/certificados/raices.pem" (resource name "raices").
#
# tocalia_raices(<target>) adds the generated resource source to <target>;
# the code that reads it calls Q_INIT_RESOURCE(raices), since the object
# would otherwise be dropped from a static library.
set(TOCALIA_CARPETA_RAICES "/usr/share/ca-certificates/mozilla" CACHE PATH
    "Folder of the root certificates (*.crt) compiled into the program")

function(tocalia_raices target)
  file(GLOB _crts CONFIGURE_DEPENDS "${TOCALIA_CARPETA_RAICES}/*.crt")
  set(_dir "${CMAKE_CURRENT_BINARY_DIR}/raices")
  set(_pem "${_dir}/raices.pem")
  set(_qrc "${_dir}/raices.qrc")
  set(_cpp "${_dir}/qrc_raices.cpp")
  file(MAKE_DIRECTORY "${_dir}")
  file(WRITE "${_qrc}.in"
    "<RCC>\n  <qresource prefix=\"/certificados\">\n    <file>raices.pem</file>\n  </qresource>\n</RCC>\n")
  configure_file("${_qrc}.in" "${_qrc}" COPYONLY)
  add_custom_command(OUTPUT "${_pem}"
    COMMAND "${CMAKE_COMMAND}" "-DCARPETA=${TOCALIA_CARPETA_RAICES}" "-DSALIDA=${_pem}"
            -P "${PROJECT_SOURCE_DIR}/resources/unir_raices.cmake"
    DEPENDS ${_crts} "${PROJECT_SOURCE_DIR}/resources/unir_raices.cmake"
    COMMENT "Root bundle from ${TOCALIA_CARPETA_RAICES}"
    VERBATIM)
  add_custom_command(OUTPUT "${_cpp}"
    COMMAND Qt6::rcc --name raices --output "${_cpp}" "${_qrc}"
    DEPENDS "${_qrc}" "${_pem}" Qt6::rcc
    WORKING_DIRECTORY "${_dir}"
    VERBATIM)
  set_source_files_properties("${_cpp}" PROPERTIES GENERATED TRUE SKIP_AUTOGEN TRUE)
  target_sources(${target} PRIVATE "${_cpp}")
endfunction()
