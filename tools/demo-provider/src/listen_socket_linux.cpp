/*
 * Sets SO_REUSEADDR, which Linux consults at bind, so call it before binding.
 */
#include <sys/socket.h>

#include "listen_socket.h"

namespace halvex::demo {

void allowPortReuseAfterExit(int socket) {
    int yes = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

}  // namespace halvex::demo
