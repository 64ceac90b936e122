# Windows backend: Win32, cross-built with mingw-w64. There is no web view to host here, so the
# framework is built without its web pieces (permisos.cpp also parses URLs with libcurl, which
# has no mingw build here).
set(CON_VISTA_WEB OFF)
set(MARCO_LIBRERIAS plataforma)

get_filename_component(RAIZ_WINDOWS ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

# The framework's sin_web.cpp stands in for the embedded page table; this target only has to exist.
add_library(pagina_incrustada INTERFACE)

file(GLOB PLATAFORMA_FUENTES CONFIGURE_DEPENDS ${RAIZ_WINDOWS}/src/plataforma/windows/*.cpp)
add_library(plataforma STATIC ${PLATAFORMA_FUENTES})
target_include_directories(plataforma PUBLIC ${RAIZ_WINDOWS}/src)
target_compile_definitions(plataforma PUBLIC UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
                                              _WIN32_WINNT=0x0A00 WINVER=0x0A00)
target_link_libraries(plataforma PUBLIC shell32 ole32 crypt32 advapi32 user32 gdi32 uuid)

# ---- the program's resources: manifest, version information, icon group 32512 -------------
# The icon is made at build time from our artwork: rsvg-convert renders each size, and our small
# packer (a host program, compiled with the host's compiler) writes the .ico of PNG images.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
find_program(CXX_ANFITRION NAMES g++ c++ clang++ REQUIRED)

set(DIR_ICONO ${GENERADO}/icono_windows)
file(MAKE_DIRECTORY ${DIR_ICONO})
set(EMPAQUETADOR_ICONO ${DIR_ICONO}/icono_windows)
add_custom_command(
  OUTPUT ${EMPAQUETADOR_ICONO}
  COMMAND ${CXX_ANFITRION} -std=c++17 -O2 -o ${EMPAQUETADOR_ICONO}
          ${RAIZ_WINDOWS}/tools/icono_windows/icono_windows.cpp
  DEPENDS ${RAIZ_WINDOWS}/tools/icono_windows/icono_windows.cpp
  COMMENT "Building the icon packer (host)"
  VERBATIM)

set(ICONO_SVG ${RAIZ_WINDOWS}/icons/icon.svg)
set(PNGS_ICONO "")
foreach(lado 16 24 32 48 64 256)
  add_custom_command(
    OUTPUT ${DIR_ICONO}/${lado}.png
    COMMAND ${RSVG_CONVERT} -w ${lado} -h ${lado} -f png -o ${DIR_ICONO}/${lado}.png ${ICONO_SVG}
    DEPENDS ${ICONO_SVG}
    VERBATIM)
  list(APPEND PNGS_ICONO ${DIR_ICONO}/${lado}.png)
endforeach()
set(ICONO_ICO ${DIR_ICONO}/orvane.ico)
add_custom_command(
  OUTPUT ${ICONO_ICO}
  COMMAND ${EMPAQUETADOR_ICONO} ${ICONO_ICO} ${PNGS_ICONO}
  DEPENDS ${EMPAQUETADOR_ICONO} ${PNGS_ICONO}
  COMMENT "Packing the program's icon"
  VERBATIM)

string(REPLACE "." "," VERSION_RC "${VERSION_PROGRAMA}")
set(VERSION_RC "${VERSION_RC},0")
set(MANIFIESTO_WINDOWS ${RAIZ_WINDOWS}/src/plataforma/windows/orvane.manifest)
set(RECURSOS_WINDOWS ${GENERADO}/recursos.rc)
configure_file(${RAIZ_WINDOWS}/src/plataforma/windows/recursos.rc.in ${RECURSOS_WINDOWS} @ONLY)
set_source_files_properties(${RECURSOS_WINDOWS} PROPERTIES OBJECT_DEPENDS
                            "${ICONO_ICO};${MANIFIESTO_WINDOWS}")

# ---- GoogleTest, built from the Debian source package for this target ---------------------
if(NOT DEFINED BUILD_TESTING OR BUILD_TESTING)
  if(NOT TARGET gtest)
    # Third-party code: built without our warning options.
    get_directory_property(_opciones_propias COMPILE_OPTIONS)
    set_directory_properties(PROPERTIES COMPILE_OPTIONS "")
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    set_directory_properties(PROPERTIES COMPILE_OPTIONS "${_opciones_propias}")
  endif()
  foreach(_gt gtest gtest_main gmock gmock_main)
    if(TARGET ${_gt} AND NOT TARGET GTest::${_gt})
      add_library(GTest::${_gt} ALIAS ${_gt})
    endif()
  endforeach()
endif()
