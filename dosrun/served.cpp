#include "served.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace nybble::dosrun {

const char* entry_name(Entry entry)
{
    static char name[12];
    if (entry == call_5)
        return "call 5";
    std::snprintf(name, sizeof name, "INT %02Xh", entry);
    return name;
}

void Table::add(std::span<const Service> rows, void* owner)
{
    for (const Service& s : rows) {
        // Two rows for one call, or two ways of choosing, are the program's own fault.
        if (s.entry >= entries || (slots_[s.entry] && by_[s.entry] != s.by))
            std::abort();
        if (!slots_[s.entry])
            slots_[s.entry] = std::make_unique<Slot[]>(s.by == By::none ? 1 : 256);
        by_[s.entry] = s.by;
        Slot& slot = slots_[s.entry][s.by == By::none ? 0 : s.function];
        if (slot.handler)
            std::abort();
        slot.handler = s.handler;
        slot.owner = owner;
        if (s.by == By::none)
            std::snprintf(slot.name, sizeof slot.name, "%s", entry_name(s.entry));
        else
            std::snprintf(slot.name, sizeof slot.name, "%s %02Xh", entry_name(s.entry), s.function);
        Row r{s, owner, {}};
        std::memcpy(r.name, slot.name, sizeof r.name);
        rows_.push_back(r);
    }
}

} // namespace nybble::dosrun
