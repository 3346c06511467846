/*
 * Passes the arguments to runCommand and returns its exit code.
 */
#include "sys/arguments.h"
#include "winsvc/commands.h"

int main(int argc, char** argv) { return halvex::svc::runCommand(halvex::sys::programArguments(argc, argv)); }
