// What dosrun serves, in one table: each row an interrupt (or call 5), how
// its function is chosen, the function, what it does and its handler. The
// one table drives the dispatch, the calls' names in stop lines and in the
// trace, and the refusal of everything else. Each file that serves calls
// (the DOS and BIOS console services, a screen, ...) registers its rows at
// start-up; the README's and dosrun.1's tables of served calls are held to
// it by a test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace nybble::dosrun {

// An entry into dosrun: one of the 256 interrupt vectors, or the CP/M-style
// call 5, numbered after them.
using Entry = std::uint16_t;
inline constexpr Entry call_5 = 0x100;
inline constexpr std::size_t entries = 0x101;

// How an entry's function is chosen.
enum class By : std::uint8_t {
    none, // the entry is one call (INT 20h)
    ah,
    cl, // call 5
};

// A call being served: its name, and what it came to, for the machine to
// act on and the trace to tell.
struct Call {
    enum class Kind : std::uint8_t {
        text, // done: text says what it did
        byte, // done: it read or wrote byte
        bytes, // done: it read or wrote bytes
        ends, // the program ends with status byte; text says so
        stop, // not served: text says why, for the line that stops the run
    };
    const char* name = nullptr; // "INT 21h 09h", "call 5 02h", "INT 20h"
    Entry entry = 0;
    std::uint8_t function = 0;
    Kind kind = Kind::text;
    const char* verb = nullptr; // "read" or "wrote"
    std::uint8_t byte = 0;
    const std::uint8_t* bytes = nullptr;
    std::size_t n = 0;
    const char* text = nullptr;

    // Made by an INT, whose flags go back through its frame; call 5
    // returns with the flags as they are.
    bool frame() const { return entry != call_5; }

    void done(const char* read_or_wrote, std::uint8_t one)
    {
        kind = Kind::byte;
        verb = read_or_wrote;
        byte = one;
    }
    void done(const char* read_or_wrote, const std::uint8_t* these, std::size_t count)
    {
        kind = Kind::bytes;
        verb = read_or_wrote;
        bytes = these;
        n = count;
    }
    void ends(std::uint8_t status, const char* what)
    {
        kind = Kind::ends;
        byte = status;
        text = what;
    }
    void stop(const char* why)
    {
        kind = Kind::stop;
        text = why;
    }
};

// A handler serves its call on the owner it was registered with.
using Handler = void (*)(void* owner, Call& call);

// The handler of a member function of the owner's, void Owner::f(Call&).
template<class T> struct member_of;
template<class Owner> struct member_of<void (Owner::*)(Call&)> {
    using type = Owner;
};
template<auto f> void handler(void* owner, Call& call)
{
    (static_cast<typename member_of<decltype(f)>::type*>(owner)->*f)(call);
}

// A row of the table.
struct Service {
    Entry entry;
    By by;
    std::uint8_t function; // 0 where by is none
    const char* what; // what it does, in a few words
    Handler handler;
};

// "INT 21h" or "call 5".
const char* entry_name(Entry entry);

// The table itself: the rows registered, and for each entry and function
// the handler that serves it.
class Table {
public:
    struct Row {
        Service service;
        void* owner;
        char name[16]; // "INT 21h 09h", formatted from the numbers
    };
    // Where the dispatch finds a call: as the row has it, laid out for a
    // lookup with few loads.
    struct Slot {
        Handler handler = nullptr; // none: not served
        void* owner = nullptr;
        char name[16] = {};
    };

    // Adds rows served on owner. An entry takes one way of choosing its
    // function; a second row for the same call is a fault of the program.
    void add(std::span<const Service> rows, void* owner);
    // How function of entry is served (it is ignored where by is none), or
    // nullptr where it is not.
    const Slot* find(Entry entry, std::uint8_t function) const
    {
        const Slot* s = slots_[entry].get();
        if (!s)
            return nullptr;
        s += by_[entry] == By::none ? 0 : function;
        return s->handler ? s : nullptr;
    }
    // Whether any row serves entry, and how its function is chosen.
    bool serves(Entry entry) const { return slots_[entry] != nullptr; }
    By by(Entry entry) const { return by_[entry]; }
    std::span<const Row> rows() const { return rows_; }

private:
    std::vector<Row> rows_;
    std::unique_ptr<Slot[]> slots_[entries]; // 256 for each entry served
    By by_[entries] = {};
};

} // namespace nybble::dosrun
