#include "gdb_front.hpp"

#include "console.hpp"
#include "engine.hpp"
#include "final_screen.hpp"
#include "gdb_stub.hpp"
#include "held.hpp"
#include "trace.hpp"

#include <cstdio>
#include <cstring>
#include <new>

#include <pthread.h>

namespace nybble::dosrun {

namespace {

// The socket's name goes with dosrun, on every way out but a signal.
gdb::Endpoint* listening = nullptr;

// The thread that runs the program, which gdb's interrupt is a SIGINT to,
// as a Ctrl-C on its terminal is: either stops the program, a wait for a
// key too.
pthread_t program;

void interrupt()
{
    pthread_kill(program, SIGINT);
}

// For monitor regs: the trace's line at CS:IP.
cpu::Cpu* processor = nullptr;

const char* trace_line()
{
    static char line[Trace::longest_line + 1];
    *Trace::line(line, *processor) = '\0';
    return line;
}

// For monitor screen: its text as the end of a run shows it, without
// colours.
Screen* display = nullptr;

const char* screen_text()
{
    const View& v = display->look();
    if (!v.used)
        return "the program has not drawn on the screen: what it wrote went out as a stream of bytes\n";
    static std::uint8_t text[final_screen_room + 1];
    const std::size_t n = final_screen(v, false, text);
    if (n == 0)
        return "the screen is in graphics, which has no text\n";
    text[n] = '\0';
    return reinterpret_cast<const char*>(text);
}

void told(int status)
{
    gdb::tell_exit(status);
    if (listening)
        listening->remove();
}

} // namespace

void run_under_gdb(Machine& machine, Screen& screen, gdb::Endpoint& endpoint, const char* given, std::uint64_t history)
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

    static char held_room[sizeof(Held)] alignas(Held);
    Held* const held = new (held_room) Held(machine);
    program = pthread_self();
    Held::take_interrupts();
    static char engine_room[sizeof(Engine)] alignas(Engine);
    Engine* const engine = new (engine_room) Engine(*held, history);
    gdb::Front front;
    front.interrupt = interrupt;
    processor = &machine.cpu();
    front.line = trace_line;
    display = &screen;
    front.screen = screen_text;
    front.resume = Held::forget_interrupt;
    const gdb::Ending ending = gdb::serve(*engine, fd, front);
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
        engine->remove_all();
        for (;;) {
            const StopReason r = engine->run();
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
