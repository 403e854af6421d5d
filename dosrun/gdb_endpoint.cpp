#include "gdb_endpoint.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace nybble::gdb {

namespace {

// A port: decimal, 0 to 65535, nothing else.
bool parse_port(const char* text, std::uint16_t& port)
{
    unsigned long n = 0;
    if (!*text)
        return false;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9' || p - text >= 5)
            return false;
        n = n * 10 + static_cast<unsigned>(*p - '0');
    }
    if (n > 65535)
        return false;
    port = static_cast<std::uint16_t>(n);
    return true;
}

// Whether the Unix socket at address is one that no one listens on.
bool stale(const sockaddr_storage& address, socklen_t size)
{
    struct stat st;
    const char* path = reinterpret_cast<const sockaddr_un*>(&address)->sun_path;
    if (stat(path, &st) != 0 || !S_ISSOCK(st.st_mode))
        return false;
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return false;
    const bool refused =
        connect(probe, reinterpret_cast<const sockaddr*>(&address), size) != 0 && errno == ECONNREFUSED;
    close(probe);
    return refused;
}

const char* fault(const char* what)
{
    static char why[160];
    std::snprintf(why, sizeof why, "%s: %s", what, std::strerror(errno));
    return why;
}

} // namespace

const char* Endpoint::parse(const char* text)
{
    if (std::strchr(text, '/')) {
        if (std::strlen(text) >= sizeof(sockaddr_un::sun_path))
            return "a Unix socket's path must be shorter than 108 bytes";
        kind_ = Kind::unix_socket;
        path_ = text;
        return nullptr;
    }
    const char* colon = std::strrchr(text, ':');
    const char* port = colon ? colon + 1 : text;
    if (!parse_port(port, port_))
        return colon || (*text >= '0' && *text <= '9')
            ? "not a port from 0 to 65535"
            : "not a port, HOST:PORT or a path with a '/' (./NAME for a Unix socket here)";
    kind_ = Kind::ipv4;
    if (colon) {
        const std::size_t n = static_cast<std::size_t>(colon - text);
        auto host = [&](const char* name) { return n == std::strlen(name) && std::strncmp(text, name, n) == 0; };
        if (host("[::1]"))
            kind_ = Kind::ipv6;
        else if (!host("127.0.0.1") && !host("localhost") && n != 0)
            return "gdb is served on the loopback address only: 127.0.0.1, localhost or [::1]";
    }
    return nullptr;
}

const char* Endpoint::listen()
{
    const int family = kind_ == Kind::unix_socket ? AF_UNIX : kind_ == Kind::ipv6 ? AF_INET6 : AF_INET;
    fd_ = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return fault("socket");
    sockaddr_storage address{};
    socklen_t size = 0;
    if (kind_ == Kind::unix_socket) {
        auto* un = reinterpret_cast<sockaddr_un*>(&address);
        un->sun_family = AF_UNIX;
        std::memcpy(un->sun_path, path_, std::strlen(path_) + 1);
        size = sizeof *un;
    } else if (kind_ == Kind::ipv6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port_);
        in6->sin6_addr = in6addr_loopback;
        size = sizeof *in6;
    } else {
        auto* in = reinterpret_cast<sockaddr_in*>(&address);
        in->sin_family = AF_INET;
        in->sin_port = htons(port_);
        in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        size = sizeof *in;
    }
    if (kind_ != Kind::unix_socket) {
        const int on = 1; // a port gdb was on a moment ago is free again at once
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0) {
        if (errno != EADDRINUSE || kind_ != Kind::unix_socket || !stale(address, size))
            return fault("bind");
        // Left by a dosrun that a signal ended: no one listens there.
        unlink(path_);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0)
            return fault("bind");
    }
    bound_ = kind_ == Kind::unix_socket;
    if (::listen(fd_, 1) != 0)
        return fault("listen");
    if (kind_ == Kind::unix_socket) {
        std::snprintf(where_, sizeof where_, "%s", path_);
        return nullptr;
    }
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return fault("getsockname");
    const unsigned port = kind_ == Kind::ipv6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port)
                                              : ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    std::snprintf(where_, sizeof where_, kind_ == Kind::ipv6 ? "[::1]:%u" : "127.0.0.1:%u", port);
    return nullptr;
}

int Endpoint::accept(const char*& why)
{
    int fd;
    do
        fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        why = fault("accept");
        return -1;
    }
    close(fd_);
    fd_ = -1;
    if (kind_ != Kind::unix_socket) {
        const int on = 1; // each reply goes out as it is written
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    return fd;
}

void Endpoint::remove()
{
    if (bound_)
        unlink(path_);
    bound_ = false;
}

} // namespace nybble::gdb
