#include "served.hpp"

#include <cstdio>
#include <cstdlib>

namespace nybble::dosrun {

const char* entry_name(Entry entry)
{
    static char name[12];
    if (entry == call_5)
        return "call 5";
    std::snprintf(name, sizeof name, "INT %02Xh", entry);
    return name;
}

Table::Table() : index_(new std::uint16_t[entries * 256]())
{
}

void Table::add(std::span<const Service> rows, void* owner)
{
    for (const Service& s : rows) {
        const std::size_t at = s.entry * 256u + (s.by == By::none ? 0 : s.function);
        // Two rows for one call, or two ways of choosing, are the program's own fault.
        if (s.entry >= entries || index_[at] || (served_[s.entry] && by_[s.entry] != s.by))
            std::abort();
        Row r{s, owner, {}};
        if (s.by == By::none)
            std::snprintf(r.name, sizeof r.name, "%s", entry_name(s.entry));
        else
            std::snprintf(r.name, sizeof r.name, "%s %02Xh", entry_name(s.entry), s.function);
        rows_.push_back(r);
        index_[at] = static_cast<std::uint16_t>(rows_.size());
        served_[s.entry] = true;
        by_[s.entry] = s.by;
    }
}

} // namespace nybble::dosrun
