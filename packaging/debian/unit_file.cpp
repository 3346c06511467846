// halvex-unit-file PROGRAM: prints the systemd unit that runs the manager service from
// PROGRAM — the text `halvex-service install` writes, shipped by the Debian package.
#include <iostream>

#include "winsvc/systemd_unit.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: halvex-unit-file PROGRAM" << std::endl;
        return 1;
    }
    std::cout << halvex::svc::systemdUnitText(argv[1]);
    return std::cout ? 0 : 1;
}
