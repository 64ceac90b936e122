# Build-time settings and the bridge's scripts, written into one generated C++ file.
function(leer_texto variable archivo)
  file(READ ${archivo} contenido)
  set(${variable} "${contenido}" PARENT_SCOPE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${archivo})
endfunction()

leer_texto(SCRIPT_PUENTE ${CMAKE_SOURCE_DIR}/src/marco/puente.js)
leer_texto(SCRIPT_AUTOARRANQUE ${CMAKE_SOURCE_DIR}/src/marco/puente_autoarranque.js)
leer_texto(SCRIPT_HTTP ${CMAKE_SOURCE_DIR}/src/marco/puente_http.js)
configure_file(${CMAKE_SOURCE_DIR}/cmake/textos.cpp.in ${GENERADO}/textos.cpp @ONLY)
