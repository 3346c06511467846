# Small helpers shared by every folder's CMakeLists.txt.

# nlohmann-json is header-only. The cross build cannot search the host's /usr/include
# (it would pull in glibc headers), so it sees only the json folder through a link.
function(halvex_json_target)
  add_library(halvex_json INTERFACE)
  if(CMAKE_CROSSCOMPILING)
    set(dir ${CMAKE_BINARY_DIR}/third_party/include)
    file(MAKE_DIRECTORY ${dir})
    if(NOT EXISTS ${dir}/nlohmann)
      file(CREATE_LINK /usr/include/nlohmann ${dir}/nlohmann SYMBOLIC)
    endif()
    target_include_directories(halvex_json SYSTEM INTERFACE ${dir})
  else()
    find_package(nlohmann_json 3.10 REQUIRED)
    target_link_libraries(halvex_json INTERFACE nlohmann_json::nlohmann_json)
  endif()
endfunction()

# Warnings every target of ours compiles with.
function(halvex_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
endfunction()

# A GoogleTest program; its cases are listed at test time, so building stays fast.
#   halvex_add_gtest(NAME name SOURCES a.cpp b.cpp LIBS lib1 lib2 [LABELS l])
function(halvex_add_gtest)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  find_package(GTest REQUIRED)
  include(GoogleTest)
  add_executable(${T_NAME} ${T_SOURCES})
  halvex_warnings(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # An empty LABELS value would swallow the next property name, so add it only when given.
  set(props ENVIRONMENT "HALVEX_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST PROPERTIES ${props})
endfunction()

# A Qt Test program, run headless on the offscreen platform.
#   halvex_add_qt_test(NAME name SOURCES a.cpp LIBS lib1 [LABELS l])
function(halvex_add_qt_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  find_package(Qt6 REQUIRED COMPONENTS Test)
  add_executable(${T_NAME} ${T_SOURCES})
  halvex_warnings(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} Qt6::Test)
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests AUTOMOC ON)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  set_tests_properties(${T_NAME} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;HALVEX_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
  if(T_LABELS)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# A Windows program without Qt carries mingw's runtime inside it, in every Windows build:
# it then starts without DLLs beside it (the service, started by the service manager, loads
# nothing from its folder) and shares no runtime state with a Qt program's DLLs.
function(halvex_static_windows_runtime target)
  if(MINGW)
    target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
  endif()
endfunction()
