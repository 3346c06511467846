// halvex-unit-file PROGRAM: prints the systemd unit that runs the manager service from
// PROGRAM — the text `halvex-service install` writes, shipped by the Debian package.
// halvex-unit-file --lockdown RULES: prints the lockdown's boot unit that loads RULES.
#include <iostream>
#include <string>

#include "service/systemd_unit.h"

int main(int argc, char** argv) {
    const std::string first = argc > 1 ? argv[1] : "";
    if (argc == 2 && first != "--lockdown") {
        std::cout << halvex::svc::systemdUnitText(first);
    } else if (argc == 3 && first == "--lockdown") {
        std::cout << halvex::svc::lockdownUnitText(argv[2]);
    } else {
        std::cerr << "usage: halvex-unit-file PROGRAM | --lockdown RULES" << std::endl;
        return 1;
    }
    return std::cout ? 0 : 1;
}
