# The local stand-in of the service: its TLS material, made once per build folder, and the CA
# that the program then trusts besides the system store. Included from the top CMakeLists.txt
# when SERVICIO_LOCAL is ON; sets in the caller's scope:
#   CA_EXTRA_PEM      the PEM text of the stand-in's CA
#   SERVICIO_DIR      the folder with ca.pem, servidor.pem and servidor.key
#   SERVICIO_PUERTO   the HTTPS port of ORIGEN_SERVICIO, on which the stand-in listens
#   SERVICIO_SCRIPT   the stand-in itself (tools/servicio/servicio.js)

set(SERVICIO_DIR ${CMAKE_BINARY_DIR}/servicio)
set(SERVICIO_SCRIPT ${CMAKE_SOURCE_DIR}/tools/servicio/servicio.js)
set(_servicio_crear ${CMAKE_SOURCE_DIR}/tools/servicio/crear_certificados.sh)

find_program(OPENSSL_PROGRAMA openssl)
find_program(SH_PROGRAMA sh)
if(NOT OPENSSL_PROGRAMA OR NOT SH_PROGRAMA)
  message(FATAL_ERROR "SERVICIO_LOCAL necesita 'openssl' y 'sh' para crear los certificados del "
                      "servicio local (o configura con -DSERVICIO_LOCAL=OFF)")
endif()

# The script does nothing when the four files are there, so the CA stays the same for the life
# of the build folder.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env OPENSSL=${OPENSSL_PROGRAMA}
          ${SH_PROGRAMA} ${_servicio_crear} ${SERVICIO_DIR}
  RESULT_VARIABLE _servicio_resultado
  OUTPUT_VARIABLE _servicio_salida
  ERROR_VARIABLE _servicio_errores)
if(NOT _servicio_resultado EQUAL 0)
  message(FATAL_ERROR "No se pudieron crear los certificados del servicio local en "
                      "${SERVICIO_DIR}:\n${_servicio_salida}${_servicio_errores}")
endif()

file(READ ${SERVICIO_DIR}/ca.pem CA_EXTRA_PEM)
# A CA made anew (the folder was emptied by hand) must reach the program: reconfigure then.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${SERVICIO_DIR}/ca.pem ${_servicio_crear})

# The stand-in listens on the port of the service origin; its certificate covers localhost,
# 127.0.0.1 and ::1 only.
if(ORIGEN_SERVICIO MATCHES "^https://([^/:]+|\\[[^]]+\\])(:([0-9]+))?$")
  set(_servicio_host ${CMAKE_MATCH_1})
  if(CMAKE_MATCH_3)
    set(SERVICIO_PUERTO ${CMAKE_MATCH_3})
  else()
    set(SERVICIO_PUERTO 443)
  endif()
  if(NOT _servicio_host MATCHES "^(localhost|127\\.0\\.0\\.1|\\[::1\\])$")
    message(WARNING "ORIGEN_SERVICIO (${ORIGEN_SERVICIO}) no es local: el certificado del "
                    "servicio local no le sirve")
  endif()
else()
  message(FATAL_ERROR "ORIGEN_SERVICIO debe ser un origen https:// sin ruta, como "
                      "https://localhost:47443 (es '${ORIGEN_SERVICIO}')")
endif()

message(STATUS "Servicio local: node ${SERVICIO_SCRIPT} --cert ${SERVICIO_DIR}/servidor.pem "
               "--key ${SERVICIO_DIR}/servidor.key --puerto ${SERVICIO_PUERTO}")
