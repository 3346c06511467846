/*
 * Passes the program's arguments to runCommand and returns its result as the exit code.
 */
#include "sys/arguments.h"
#include "service/commands.h"

int main(int argc, char** argv) { return halvex::svc::runCommand(halvex::sys::programArguments(argc, argv)); }
