#pragma once
// What the fakes do to a connection that cpp-httplib keeps to itself: end it without an answer, as
// a service whose reply is lost would. Test code only.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>

namespace kesta::fakes {

// The local (or, with `peer`, the remote) port of a socket; -1 for anything else.
inline int socket_port(int fd, bool peer) {
    sockaddr_in addr{};
    socklen_t size = sizeof addr;
    const int rc = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &size)
                        : getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size);
    if (rc != 0 || addr.sin_family != AF_INET)
        return -1;
    return ntohs(addr.sin_port);
}

// httplib hands a handler no socket, so the connection is found among the process's descriptors
// by its two ports; -1 when it is gone.
inline int find_connection(int server_port, int client_port) {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return -1;
    int found = -1;
    while (dirent* entry = readdir(dir)) {
        const int fd = std::atoi(entry->d_name);
        if (fd <= 2 || fd == dirfd(dir))
            continue;
        if (socket_port(fd, false) == server_port && socket_port(fd, true) == client_port) {
            found = fd;
            break;
        }
    }
    closedir(dir);
    return found;
}

// The client then sees the connection end without an answer.
inline void shut_connection(int server_port, int client_port) {
    const int fd = find_connection(server_port, client_port);
    if (fd < 0)
        return;
    linger hard{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    shutdown(fd, SHUT_RDWR);
}

} // namespace kesta::fakes
