# Makes the man page of halvex-service from its usage text: the program run without a
# command prints "usage: WORD [ARG] | WORD [ARG] | ..." and each command becomes a line of
# the synopsis and an entry of COMMANDS, described below. A command without a description
# stops the build, so the page cannot fall behind the program.
#   cmake -DPROGRAM=... -DVERSION=... -DTEMPLATE=....8.in -DOUTPUT=....8 -P man_page.cmake
cmake_policy(VERSION 3.25)

set(describe_install "Creates the group halvex when it is missing, enables the unit and starts (or restarts) the manager service. Outside the package it also writes the unit for this program.")
set(describe_uninstall "Stops and disables the manager service and removes its data folder, with the device keys.")
set(describe_stop "Stops the manager service and its tunnel.")
set(describe_service "Runs the manager service in the foreground until SIGTERM or SIGINT; this is what the unit starts.")
set(describe_tunnel "Runs the tunnel service for the configuration FILE; the manager starts it for each connection.")
set(describe_lockdown "Block connections without VPN: on keeps a firewall block that lets nothing but the tunnel, the local network and the provider's API at HOST (port PORT, 443 by default) leave the computer, also while no tunnel runs and from boot; off lifts it, whether the manager runs or not; status prints it.")
set(describe_call "Sends one request line (JSON) to the manager over the control socket and prints its answer.")

execute_process(COMMAND ${PROGRAM} ERROR_VARIABLE usage OUTPUT_QUIET RESULT_VARIABLE status)
string(STRIP "${usage}" usage)
if(NOT usage MATCHES "^usage: (.+)$")
  message(FATAL_ERROR "${PROGRAM} printed no usage text: '${usage}'")
endif()
string(REPLACE " | " ";" commands "${CMAKE_MATCH_1}")

set(synopsis "")
set(entries "")
foreach(command IN LISTS commands)
  string(REGEX MATCH "^[a-z-]+" word "${command}")
  string(REGEX REPLACE "^[a-z-]+ ?" "" argument "${command}")
  if(NOT DEFINED describe_${word})
    message(FATAL_ERROR "the usage text names the command '${word}', which the man page does not describe (${CMAKE_CURRENT_LIST_FILE})")
  endif()
  string(REPLACE "-" "\\-" roff_word "${word}")
  set(line ".B halvex\\-service ${roff_word}")
  if(argument)
    set(line ".B halvex\\-service ${roff_word}\n.I ${argument}")
    set(head ".B ${roff_word} \\fI${argument}\\fR")
  else()
    set(head ".B ${roff_word}")
  endif()
  string(APPEND synopsis "${line}\n.br\n")
  string(APPEND entries ".TP\n${head}\n${describe_${word}}\n")
endforeach()
string(REGEX REPLACE "\n.br\n$" "" synopsis "${synopsis}")
string(REGEX REPLACE "\n$" "" entries "${entries}")

file(READ ${TEMPLATE} page)
string(REPLACE "@SYNOPSIS@" "${synopsis}" page "${page}")
string(REPLACE "@COMMANDS@" "${entries}" page "${page}")
string(REPLACE "@VERSION@" "${VERSION}" page "${page}")
file(WRITE ${OUTPUT} "${page}")
