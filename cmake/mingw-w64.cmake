# Cross build for 64-bit Windows with the Debian mingw-w64 toolchain (posix threads); the tests
# run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_PREFIJO x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_PREFIJO}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_PREFIJO}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_PREFIJO}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_PREFIJO})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The program imports system DLLs only.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(WINE_PROGRAMA wine REQUIRED)
# Tests run through a small wrapper around Wine (see the script for why).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine_prueba.sh)

# nlohmann-json is header-only: the cross build sees the host's copy of that one folder and
# nothing else of the host's /usr/include.
if(NOT CMAKE_BINARY_DIR MATCHES "/CMakeFiles/CMakeScratch/|/CMakeFiles/CMakeTmp")
  set(_json_raiz ${CMAKE_BINARY_DIR}/mingw-json)
  if(NOT EXISTS ${_json_raiz}/include/nlohmann)
    file(MAKE_DIRECTORY ${_json_raiz}/include)
    file(CREATE_LINK /usr/include/nlohmann ${_json_raiz}/include/nlohmann SYMBOLIC)
  endif()
  file(WRITE ${_json_raiz}/nlohmann_jsonConfig.cmake [=[
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${CMAKE_CURRENT_LIST_DIR}/include")
endif()
set(nlohmann_json_FOUND TRUE)
]=])
  file(WRITE ${_json_raiz}/nlohmann_jsonConfigVersion.cmake [=[
set(PACKAGE_VERSION 3.11.2)
if(PACKAGE_FIND_VERSION_MAJOR EQUAL 3)
  set(PACKAGE_VERSION_COMPATIBLE TRUE)
endif()
]=])
  set(nlohmann_json_DIR ${_json_raiz} CACHE PATH "nlohmann-json for the cross build" FORCE)
endif()
