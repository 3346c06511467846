# Lays out a runnable Windows folder: our programs, the Qt libraries and plug-ins they
# load, the QML modules the app imports, and the compiler's runtime libraries.
#
#   cmake -DBIN=<build>/bin -DQML=<build>/qml -DAPP_QML_SOURCES=<app dir> -DQT=<Qt prefix>
#         -DRUNTIME_DIRS="<dir>;<dir>" -DOBJDUMP=<objdump> -DDIST=<out> -P windows_deploy.cmake
#
# Libraries are found by reading each program's import table (objdump -p) and following
# it through every library copied, so nothing is listed by hand but the plug-ins, which
# Qt loads by name at run time.
cmake_minimum_required(VERSION 3.25)

foreach(var BIN QML APP_QML_SOURCES QT RUNTIME_DIRS OBJDUMP DIST)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "windows_deploy: ${var} is not set")
  endif()
endforeach()

file(MAKE_DIRECTORY ${DIST})

# Our programs and what the build puts beside them (icons, notification image).
file(GLOB programs ${BIN}/*.exe ${BIN}/*.dll)
list(FILTER programs EXCLUDE REGEX "halvex-render-icon")
file(COPY ${programs} DESTINATION ${DIST})
foreach(extra app_icon.ico app_icon.png data)
  if(EXISTS ${BIN}/${extra})
    file(COPY ${BIN}/${extra} DESTINATION ${DIST})
  endif()
endforeach()

# The app library's own QML module, as the build wrote it.
file(COPY ${QML}/Halvex DESTINATION ${DIST}/qml)

# Plug-ins Qt loads by name: the Windows platform, the image formats the screens use,
# SVG icons, and the TLS backend (Schannel) without which HTTPS fails.
set(plugins
  platforms/qwindows.dll
  imageformats/qsvg.dll imageformats/qico.dll imageformats/qjpeg.dll imageformats/qgif.dll
  iconengines/qsvgicon.dll
  tls/qschannelbackend.dll
  styles/qwindowsvistastyle.dll)
foreach(plugin ${plugins})
  if(EXISTS ${QT}/plugins/${plugin})
    get_filename_component(dir ${plugin} DIRECTORY)
    file(COPY ${QT}/plugins/${plugin} DESTINATION ${DIST}/plugins/${dir})
  else()
    message(WARNING "windows_deploy: Qt has no plug-in ${plugin}")
  endif()
endforeach()

# QML modules: every import of the app's QML files, then what those modules import in
# turn (their qmldir's "import" and "depends" lines).
function(module_dir uri out)
  string(REPLACE "." "/" path ${uri})
  set(${out} ${QT}/qml/${path} PARENT_SCOPE)
endfunction()

# The modules a set of QML files import.
function(qml_imports files out)
  set(uris "")
  foreach(file ${files})
    file(STRINGS ${file} lines REGEX "^import [A-Za-z]")
    foreach(line ${lines})
      string(REGEX REPLACE "^import ([A-Za-z0-9_.]+).*" "\\1" uri "${line}")
      list(APPEND uris ${uri})
    endforeach()
  endforeach()
  set(${out} ${uris} PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE app_qml ${APP_QML_SOURCES}/*.qml)
qml_imports("${app_qml}" pending)
list(REMOVE_ITEM pending Halvex)
list(REMOVE_DUPLICATES pending)

set(copied "")
while(pending)
  list(POP_FRONT pending uri)
  if(uri IN_LIST copied)
    continue()
  endif()
  list(APPEND copied ${uri})
  module_dir(${uri} dir)
  if(NOT EXISTS ${dir}/qmldir)
    message(FATAL_ERROR "windows_deploy: the QML module ${uri} is not in ${QT}/qml")
  endif()
  string(REPLACE "." "/" path ${uri})
  # The module's own files only; a subfolder with a qmldir is a module of its own.
  file(GLOB entries LIST_DIRECTORIES true ${dir}/*)
  foreach(entry ${entries})
    if(IS_DIRECTORY ${entry} AND EXISTS ${entry}/qmldir)
      continue()
    endif()
    file(COPY ${entry} DESTINATION ${DIST}/qml/${path})
  endforeach()
  file(STRINGS ${dir}/qmldir lines REGEX "^(optional )?(import|depends) ")
  set(deps "")
  foreach(line ${lines})
    string(REGEX REPLACE "^(optional )?(import|depends) ([A-Za-z0-9_.]+).*" "\\3" dep "${line}")
    list(APPEND deps ${dep})
  endforeach()
  # A module's own QML files may import more than its qmldir names (a style's
  # implementation module).
  file(GLOB module_qml ${dir}/*.qml)
  qml_imports("${module_qml}" file_deps)
  foreach(dep ${deps} ${file_deps})
    module_dir(${dep} dep_dir)
    if(EXISTS ${dep_dir}/qmldir)
      list(APPEND pending ${dep})
    endif()
  endforeach()
endwhile()
list(LENGTH copied module_count)

# Libraries: follow the import tables of everything in the folder until nothing new
# turns up. Windows' own libraries are not found in the search folders and stay out.
set(search_dirs ${QT}/bin ${RUNTIME_DIRS})
set(scanned "")
set(library_count 0)
while(TRUE)
  file(GLOB_RECURSE binaries ${DIST}/*.exe ${DIST}/*.dll)
  list(REMOVE_ITEM binaries ${scanned} "")
  if(NOT binaries)
    break()
  endif()
  foreach(binary ${binaries})
    list(APPEND scanned ${binary})
    execute_process(COMMAND ${OBJDUMP} -p ${binary} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "windows_deploy: cannot read ${binary}")
    endif()
    string(REGEX MATCHALL "DLL Name: [^\n]+" names "${dump}")
    foreach(entry ${names})
      string(REGEX REPLACE "DLL Name: ([^\r\n]+)" "\\1" name "${entry}")
      string(STRIP "${name}" name)
      if(EXISTS ${DIST}/${name})
        continue()
      endif()
      foreach(dir ${search_dirs})
        if(EXISTS ${dir}/${name})
          file(COPY ${dir}/${name} DESTINATION ${DIST})
          math(EXPR library_count "${library_count} + 1")
          break()
        endif()
      endforeach()
    endforeach()
  endforeach()
endwhile()

# Without this file Qt looks for its plug-ins and QML modules where it was built.
file(WRITE ${DIST}/qt.conf "[Paths]\nPrefix = .\nPlugins = plugins\nQmlImports = qml\n")
message(STATUS "windows_deploy: ${DIST} with ${library_count} libraries and ${module_count} QML modules")
