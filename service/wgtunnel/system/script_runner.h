#pragma once
// Running a configuration's script command (PreUp, PostUp, PreDown, PostDown).
//
// Contract: run() starts the system's command interpreter with the command as its one
// command text (Windows: cmd.exe from the system folder, "cmd /c <command>", hidden window;
// Linux: /bin/sh -c <command>), standard input from the null device, standard output and
// error into one pipe, and the service's environment plus WIREGUARD_TUNNEL_NAME=<tunnelName>.
// Every output line (without its line ending) goes to `output` from a reader thread, in
// order. run() returns the exit status once the process has ended and the output it wrote
// has been delivered (Linux: it waits for the process, not for others that still hold its
// output, such as a background process it left; the process gets no descriptor of the
// service but 0-2, and is stopped with its process group, failing the run, when it
// outlives the runner's time limit); failures to start or wait are errors.

#include <functional>
#include <string>

#include "sys/error.h"

namespace halvex::tunnel {

class ScriptRunner {
public:
    virtual ~ScriptRunner() = default;
    virtual Result<int> run(const std::string& command, const std::string& tunnelName,
                            const std::function<void(const std::string& line)>& output) = 0;
};

}  // namespace halvex::tunnel
