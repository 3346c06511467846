#pragma once
// Options for the listening socket.

namespace halvex::demo {

// Lets a restarted server take its port back at once, but never share a port another
// server is listening on (a second server on the same port is an error, not a silent
// split of the requests between the two).
void allowPortReuseAfterExit(int socket);

}  // namespace halvex::demo
