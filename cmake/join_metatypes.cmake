# Joins metatypes files (JSON arrays written by moc --collect-json) into one array.
#   cmake -DINPUTS=a.json|b.json -DOUTPUT=joined.json -P join_metatypes.cmake
# The output is rewritten only when its content changes, so what reads it is not rebuilt
# for nothing.
string(REPLACE "|" ";" inputs "${INPUTS}")
# Built as one string: JSON text is no CMake list (it may hold ';' and brackets).
set(joined "")
set(separator "")
foreach(input IN LISTS inputs)
  file(READ ${input} text)
  string(STRIP "${text}" text)
  if(text STREQUAL "")
    continue()
  endif()
  if(NOT text MATCHES "^\\[(.*)\\]$")
    message(FATAL_ERROR "${input} is not a JSON array")
  endif()
  string(STRIP "${CMAKE_MATCH_1}" inner)
  if(NOT inner STREQUAL "")
    string(APPEND joined "${separator}${inner}")
    set(separator ",\n")
  endif()
endforeach()
file(WRITE ${OUTPUT}.tmp "[\n${joined}\n]\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
