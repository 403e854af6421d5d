#include "gdb_front.hpp"

#include "console.hpp"
#include "engine.hpp"
#include "gdb_stub.hpp"

#include <cstdio>
#include <cstring>

namespace nybble::dosrun {

namespace {

// The socket's name goes with dosrun, on every way out but a signal.
gdb::Endpoint* listening = nullptr;

void told(int status)
{
    gdb::tell_exit(status);
    if (listening)
        listening->remove();
}

} // namespace

void run_under_gdb(Machine& machine, Host& host, gdb::Endpoint& endpoint, const char* given, std::uint64_t history)
{
    Console& con = machine.console();
    char what[160];
    std::snprintf(what, sizeof what, "--gdb %s", given);
    if (const char* why = endpoint.listen()) {
        endpoint.remove();
        con.fail(failed, "dosrun", what, why);
    }
    listening = &endpoint;
    tell_exit(told);
    char line[192];
    const int n = std::snprintf(line, sizeof line, "dosrun: waiting for gdb on %s\n", endpoint.where());
    con.con_write_error(reinterpret_cast<const std::uint8_t*>(line), static_cast<std::size_t>(n));
    const char* why = nullptr;
    const int fd = endpoint.accept(why);
    if (fd < 0)
        con.fail(failed, "dosrun", what, why);

    Engine engine(host, history);
    gdb::Front front;
    const gdb::Ending ending = gdb::serve(engine, fd, front);
    Host::Served how;
    switch (ending.kind) {
    case gdb::Ending::Kind::ended:
        how.kind = Host::Served::Kind::ended;
        how.status = ending.status;
        break;
    case gdb::Ending::Kind::stopped:
        how.kind = Host::Served::Kind::stopped;
        how.line = ending.line;
        break;
    case gdb::Ending::Kind::killed:
        how.kind = Host::Served::Kind::stopped;
        how.line = "killed by gdb";
        break;
    case gdb::Ending::Kind::gone:
        how.kind = Host::Served::Kind::stopped;
        how.line = ending.why;
        break;
    case gdb::Ending::Kind::detached:
        // On to the end without gdb: what was undone is done again first,
        // from the record, then the program runs on.
        engine.remove_all();
        for (;;) {
            const StopReason r = engine.run();
            if (r.kind == StopReason::Kind::ended) {
                how.kind = Host::Served::Kind::ended;
                how.status = r.status;
                break;
            }
            if (r.kind == StopReason::Kind::stopped) {
                how.kind = Host::Served::Kind::stopped;
                how.line = r.line;
                break;
            }
        }
        break;
    }
    machine.leave(how);
}

} // namespace nybble::dosrun
