/*
 * Runs one halvex-service command: the first word picks a branch, and the number that branch
 * returns becomes the exit status. Errors go to standard error through fatal and results to
 * standard output, so a script can read one without the other. The manager branch builds the key
 * service, the tunnel manager and the lockdown, then hands them over as hooks that point back at
 * those local objects. The call and test-connect commands talk to a manager over the pipe, while
 * diagnostics and lockdown build what they need in this process.
 */
#include "service/commands.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <thread>

#include "sys/paths.h"
#include "sys/quote.h"
#include "service/config/device_key_service.h"
#include "service/log.h"
#include "service/manager/diagnostics.h"
#include "service/manager/lockdown.h"
#include "service/manager/manager_service.h"
#include "service/manager_run.h"
#include "service/pipe_client.h"
#include "service/system_commands.h"
#include "service/test_connect.h"
#include "service/wgtunnel/service/ring_log.h"

namespace halvex::svc {
namespace {

// Returns the exit status as well as printing, so a branch can end with return fatal(...).
int fatal(const std::string& message) {
    std::cerr << message << std::endl;
    return 1;
}

int done(const char* word) {
    std::cout << word << std::endl;
    return 0;
}

// Runs a command that prints its word on success and "<name>: <error>" on failure.
int simple(const char* name, const char* word, const std::function<Status()>& action) {
    // A Status that tests true holds an error, so this is the failure branch.
    if (auto err = action()) return fatal(std::string(name) + ": " + err->message());
    return done(word);
}

int serviceCommand() {
    // The order of these declarations matters: keys keeps a reference to log, and the function
    // passed to tunnels refers to keys. Locals are destroyed in reverse, so each outlives what
    // uses it.
    Logger log;
    DeviceKeyService keys(log);
    ManagerService tunnels(log, keys.tunnelFileFunction());
    ManagerHooks hooks;
    hooks.operations.publicKey = keys.publicKeyOperation();
    hooks.operations.diagnostics = [&tunnels](const Caller&, const Request&) {
        return diagnosticsResponse(systemDiagnosticsSources(tunnels.tunnels()));
    };
    std::unique_ptr<Lockdown> lockdown = makeSystemLockdown(log);
    // Captured by reference, as in beforeServe below, so lockdown must stay in this scope until
    // runManagerService has returned.
    hooks.operations.lockdown = [&lockdown](const Caller&, const Request& request) {
        return lockdown->handle(request);
    };
    // Before the pipe opens: a stored lockdown stands before anything can ask for a tunnel.
    hooks.beforeServe = [&lockdown] { lockdown->restore(); };
    if (auto err = runManagerService(tunnels.hooks(std::move(hooks)), log)) return fatal("service: " + err->message());
    return 0;
}

// Exit status 0 means only that a reply arrived; a reply whose ok is false is printed and gives 0
// too.
int callCommand(const std::string& json) {
    auto reply = callPipe(json);
    if (!reply) return fatal("call: " + reply.error().message());
    std::cout << *reply << std::endl;
    return 0;
}

int testConnectCommand(const std::string& base64Json, const std::string& seconds) {
    TestConnectIo io{
        [](const std::string& text) { return callPipe(text); },
        [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
        std::cout,
    };
    if (!testConnect(base64Json, seconds, io)) return fatal("bad base64");
    std::cout.flush();
    return 0;
}

// Prints the tunnel's ring log, oldest line first.
int logCommand(const std::filesystem::path& path) {
    auto entries = tunnel::RingLog::read(path);
    if (!entries) return fatal("log: " + entries.error().message());
    for (const auto& entry : *entries) std::cout << tunnel::RingLog::format(entry) << '\n';
    std::cout.flush();
    return 0;
}

// Prints the service's part of a problem report, gathered here (the manager need not run;
// the data folder is readable by administrators only).
int diagnosticsCommand() {
    Logger quiet;
    quiet.setSink([](const std::string&) {});
    // ManagerService needs a source of configuration text; this one refuses, since the object is
    // built only to supply tunnels() for the report.
    ManagerService tunnels(quiet, [](const Caller&, const Request&) -> Result<std::string> {
        return Error("no connects here");
    });
    std::cout << serviceDiagnostics(systemDiagnosticsSources(tunnels.tunnels()));
    std::cout.flush();
    return 0;
}

// `lockdown on HOST [PORT]`, `lockdown off`, `lockdown status`: the administrator's way in
// and out, which works whether the manager runs or not.
int lockdownCommand(const std::vector<std::string>& arguments) {
    const std::string usage = "usage: lockdown on HOST [PORT] | lockdown off | lockdown status";
    const std::size_t count = arguments.size();
    // The count includes the program name and the word lockdown: "lockdown on HOST 8443" gives 5,
    // with the host at index 3 and the port at index 4.
    if (count < 3) return fatal(usage);
    Logger quiet;
    quiet.setSink([](const std::string&) {});
    std::unique_ptr<Lockdown> lockdown = makeSystemLockdown(quiet);
    const std::string& action = arguments[2];
    if (action == "off" && count == 3) return simple("lockdown", "lockdown off", [&] { return lockdown->turnOff(); });
    if (action == "on" && (count == 4 || count == 5)) {
        int port = 443;
        if (count == 5) {
            // std::stoi throws on text that does not begin with a number and on values too large
            // for int. Both become 0, which the range check refuses just as it refuses 70000.
            try {
                port = std::stoi(arguments[4]);
            } catch (const std::exception&) {
                port = 0;
            }
            if (port < 1 || port > 65535) return fatal("lockdown: the port must be a number from 1 to 65535");
        }
        const std::string host = arguments[3];
        // The range check has passed, so the cast to 16 bits loses nothing.
        return simple("lockdown", "lockdown on",
                      [&] { return lockdown->turnOn(host, static_cast<std::uint16_t>(port)); });
    }
    if (action == "status" && count == 3) {
        // Settings that cannot be read are reported as an error, not as off.
        auto settings = lockdown->current();
        if (!settings) return fatal("lockdown: " + settings.error().message());
        std::cout << (settings->enabled ? "on" : "off");
        if (settings->enabled) std::cout << " (API " << settings->apiHost << " port " << settings->apiPort << ")";
        std::cout << std::endl;
        return 0;
    }
    return fatal(usage);
}

}  // namespace

int runCommand(const std::vector<std::string>& arguments) {
    if (arguments.size() < 2) return fatal(kUsage);
    const std::string& command = arguments[1];
    // Program name and command word are counted, so a command with one argument has 3.
    const std::size_t count = arguments.size();

    if (command == "install") return simple("install", "installed", install);
    if (command == "uninstall") return simple("uninstall", "uninstalled", uninstall);
    if (command == "stop") return simple("stop", "stopped", stopAll);
    if (command == "service") return serviceCommand();
    if (command == "tunnel") {
        if (count != 3) return fatal("usage: tunnel FILE");
        if (auto err = runTunnel(arguments[2])) return fatal("tunnel: " + err->message());
        return 0;
    }
    if (command == "call") {
        if (count != 3) return fatal("usage: call JSON");
        return callCommand(arguments[2]);
    }
    if (command == "log") {
        if (count > 3) return fatal("usage: log [FILE]");
        // Without FILE the log is log.bin in the data folder.
        return logCommand(count == 3 ? std::filesystem::path(arguments[2])
                                     : std::filesystem::path(sys::dataDir()) / "log.bin");
    }
    if (command == "diagnostics") {
        if (count != 2) return fatal("usage: diagnostics");
        return diagnosticsCommand();
    }
    if (command == "lockdown") return lockdownCommand(arguments);
    if (command == "test-connect") {
        if (count != 4) return fatal("usage: test-connect BASE64JSON SECONDS");
        return testConnectCommand(arguments[2], arguments[3]);
    }
    return fatal("unknown command " + sys::quoted(command));
}

}  // namespace halvex::svc
