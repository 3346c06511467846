// demo-provider: a stand-in VPN provider web API for demos and tests.

#include <iostream>

#include "command_line.h"
#include "process.h"
#include "provider_server.h"
#include "wg_command.h"

using namespace halvex::demo;

namespace {

// Start-up failures exit with 1, while a bad command line exits with 2 and also prints the usage.
int fail(const std::string& text) {
    std::cerr << "demo-provider: " << text << "\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    auto cl = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (!cl) {
        std::cerr << "demo-provider: " << cl.error().message() << "\n\n" << usageText();
        return 2;
    }
    if (cl->help) {
        std::cout << usageText();
        return 0;
    }
    // Answered before the data file is read, so the built-in data can be printed even when the
    // file named is unusable.
    if (cl->printDefaultData) {
        std::cout << defaultDataText();
        return 0;
    }

    ProviderData data;
    if (cl->dataFile.empty()) {
        data = defaultProviderData();
    } else {
        auto loaded = loadProviderData(cl->dataFile);
        if (!loaded) return fail(loaded.error().message());
        data = std::move(*loaded);
    }

    ProviderOptions options;
    options.host = cl->host;
    options.port = cl->port;
    options.basePath = cl->basePath;
    options.publicOrigin = cl->publicUrl;
    options.accessTokenLifetime = cl->tokenTtl;
    options.refreshTokenLifetime = cl->refreshTtl;
    options.certFile = cl->certFile;
    options.keyFile = cl->keyFile;
    options.logRequests = !cl->quiet;
    // Loaded before the server exists, so an unreadable package ends the program before it serves
    // anything.
    if (!cl->linuxPackage.empty()) {
        auto package = loadLinuxPackage(cl->linuxPackage);
        if (!package) return fail(package.error().message());
        options.linuxPackage = std::move(*package);
    }
    // The registrar and the real peer are set together: the one admits keys to the interface, the
    // other holds the endpoint and key given for it.
    if (!cl->wgInterface.empty()) {
        options.registrar = std::make_shared<WgCommandRegistrar>(cl->wgCommand, cl->wgInterface);
        options.realPeer = RealPeer{cl->wgEndpoint, cl->wgPublicKey};
    }

    // Before any thread starts, so the serving threads inherit it.
    prepareForStopRequests();

    // Declared outside the try block because the server must outlive it. Construction reports
    // failure by exception, whereas start() returns a result, so both ways are handled.
    std::unique_ptr<ProviderServer> server;
    try {
        // `data` is given up here, but `options` is not moved, since its registrar is still read
        // for the message below.
        server = std::make_unique<ProviderServer>(std::move(data), options);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    auto port = server->start();
    if (!port) return fail(port.error().message());

    // Standard output carries only the base URL, printed after a successful start and flushed by
    // endl, so a script reading a pipe gets it at once. The chattier line goes to standard error.
    std::cout << server->baseUrl() << std::endl;
    if (!cl->quiet)
        std::cerr << "demo-provider: serving " << server->baseUrl() << " (public-IP echo at "
                  << server->origin() << "/ip)"
                  << (options.registrar ? ", tunnels on " + cl->wgInterface : std::string()) << "\n";

    // The signal is taken by a waiting thread and not in a handler, so stop() runs as ordinary
    // code.
    waitForStopRequest();
    server->stop();
    return 0;
}
