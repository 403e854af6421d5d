// Where dosrun waits for gdb: a TCP port on the loopback address only, or a
// Unix socket, and the one connection it takes there.
#pragma once

#include <cstdint>

namespace nybble::gdb {

class Endpoint {
public:
    constexpr Endpoint() = default;
    Endpoint(const Endpoint&) = delete;
    Endpoint& operator=(const Endpoint&) = delete;

    // Reads ENDPOINT: PORT (on 127.0.0.1), 127.0.0.1:PORT, localhost:PORT,
    // [::1]:PORT, or a path with a '/' in it for a Unix socket. Port 0 lets
    // the kernel choose. Returns nullptr, or why it is none of these.
    const char* parse(const char* text);

    // Listens there; returns nullptr, or why it cannot, with errno's text.
    const char* listen();
    // Where it listens, as gdb's target remote takes it ("127.0.0.1:40123",
    // "[::1]:1234", "/tmp/dos.sock"), the port the kernel chose filled in.
    const char* where() const { return where_; }

    // Waits for gdb and returns the connection, after which no other is
    // taken: the listening socket is closed, so another is refused.
    // Returns -1 with why set on a failure.
    int accept(const char*& why);

    // Removes the Unix socket's name, once it is of no more use.
    void remove();

private:
    enum class Kind : std::uint8_t { none, ipv4, ipv6, unix_socket } kind_ = Kind::none;
    std::uint16_t port_ = 0;
    const char* path_ = nullptr;
    int fd_ = -1;
    bool bound_ = false; // the Unix socket's name is ours to remove
    char where_[128] = {};
};

} // namespace nybble::gdb
