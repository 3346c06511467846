# The `dist` target of the Windows build: a folder that runs as it is on Windows (and
# under Wine), laid out by windows_deploy.cmake after every program is built.
function(halvex_windows_dist dist)
  get_filename_component(qt_prefix "${Qt6_DIR}/../../.." ABSOLUTE)
  set(runtime_dirs "")
  foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    get_filename_component(dir "${path}" DIRECTORY)
    get_filename_component(dir "${dir}" ABSOLUTE)
    list(APPEND runtime_dirs ${dir})
  endforeach()
  list(REMOVE_DUPLICATES runtime_dirs)
  string(REPLACE ";" "\\;" runtime_dirs "${runtime_dirs}")
  add_custom_target(dist ALL
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${dist}
    COMMAND ${CMAKE_COMMAND} -DBIN=${CMAKE_BINARY_DIR}/bin -DQML=${CMAKE_BINARY_DIR}/qml
            -DAPP_QML_SOURCES=${CMAKE_SOURCE_DIR}/app -DQT=${qt_prefix}
            -DRUNTIME_DIRS=${runtime_dirs} -DOBJDUMP=${CMAKE_OBJDUMP} -DDIST=${dist}
            -P ${CMAKE_SOURCE_DIR}/cmake/windows_deploy.cmake
    DEPENDS ${ARGN}
    COMMENT "Laying out ${dist}"
    VERBATIM)
endfunction()

# The `setup` target: halvex-setup-<version>.exe from the dist folder, with makensis
# (Debian's nsis).
function(halvex_windows_setup dist)
  find_program(MAKENSIS makensis)
  if(NOT MAKENSIS)
    message(STATUS "makensis not found: no `setup` target (Debian's nsis package)")
    return()
  endif()
  set(setup ${CMAKE_BINARY_DIR}/halvex-setup-${PROJECT_VERSION}.exe)
  add_custom_target(setup
    COMMAND ${MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION} -DDIST=${dist} -DOUTFILE=${setup}
            ${CMAKE_SOURCE_DIR}/packaging/windows/halvex.nsi
    DEPENDS dist ${CMAKE_SOURCE_DIR}/packaging/windows/halvex.nsi
    COMMENT "Making ${setup}"
    VERBATIM)
endfunction()
