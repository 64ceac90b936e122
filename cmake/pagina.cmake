# The page's files, embedded: the build's copy of ui/ (the script gets the service origin), then the
# embeber tool turns it into a C++ table of Brotli streams in the library `pagina_incrustada`.
#
# embeber is a host program; a cross build (the Windows one) brings its own `pagina_incrustada`.
if(CMAKE_CROSSCOMPILING)
  return()
endif()

find_package(PkgConfig REQUIRED)
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
find_package(OpenSSL REQUIRED)

get_filename_component(RAIZ_PAGINA ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
# Where the page's sources are; a private build may point it elsewhere.
if(NOT DEFINED CARPETA_UI)
  set(CARPETA_UI ${RAIZ_PAGINA}/ui)
endif()

add_executable(embeber ${RAIZ_PAGINA}/tools/embeber/embeber.cpp)
target_link_libraries(embeber PRIVATE PkgConfig::BROTLIENC OpenSSL::Crypto)

# configure_file writes LF line ends whatever the source has; the digest is taken over LF text anyway.
configure_file(${CARPETA_UI}/app.js ${GENERADO}/ui/app.js @ONLY)
configure_file(${CARPETA_UI}/index.html ${GENERADO}/ui/index.html COPYONLY)
configure_file(${CARPETA_UI}/app.css ${GENERADO}/ui/app.css COPYONLY)

set(ARCHIVOS_PAGINA index.html app.js app.css)
list(TRANSFORM ARCHIVOS_PAGINA PREPEND ${GENERADO}/ui/ OUTPUT_VARIABLE COPIAS_PAGINA)
list(TRANSFORM ARCHIVOS_PAGINA PREPEND ${CARPETA_UI}/ OUTPUT_VARIABLE FUENTES_PAGINA)
add_custom_command(
  OUTPUT ${GENERADO}/pagina_incrustada.cpp
  COMMAND embeber ${GENERADO}/pagina_incrustada.cpp ${GENERADO}/ui app.js ${ARCHIVOS_PAGINA}
  DEPENDS embeber ${COPIAS_PAGINA} ${FUENTES_PAGINA}
  COMMENT "Embedding the page's files"
  VERBATIM)

add_library(pagina_incrustada STATIC ${GENERADO}/pagina_incrustada.cpp)
target_include_directories(pagina_incrustada PUBLIC ${RAIZ_PAGINA}/src)
