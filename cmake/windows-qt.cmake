# Toolchain of the `windows` preset: mingw-w64 with a Qt 6.4 for mingw in the cache folder
# below or in $HALVEX_WINDOWS_QT (the README's Windows section says what it must hold). Qt's
# own toolchain file sets up its host tools and find paths and then loads ours.
if(DEFINED ENV{HALVEX_WINDOWS_QT})
  set(HALVEX_WINDOWS_QT "$ENV{HALVEX_WINDOWS_QT}")
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(HALVEX_WINDOWS_QT "$ENV{XDG_CACHE_HOME}/halvex/windows-qt-6.4.2")
else()
  set(HALVEX_WINDOWS_QT "$ENV{HOME}/.cache/halvex/windows-qt-6.4.2")
endif()
if(NOT EXISTS "${HALVEX_WINDOWS_QT}/lib/cmake/Qt6/qt.toolchain.cmake")
  message(FATAL_ERROR "No Qt for Windows in ${HALVEX_WINDOWS_QT}: see the README's Windows section")
endif()
set(HALVEX_SHARED_RUNTIME ON)
set(QT_CHAINLOAD_TOOLCHAIN_FILE "${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake")
include("${HALVEX_WINDOWS_QT}/lib/cmake/Qt6/qt.toolchain.cmake")
