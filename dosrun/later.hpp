// A clear word when an 8086 runs code for a later processor: the first
// byte it ran that an 80186, 80286 or 80386 takes for another instruction,
// as the Cpu recorded it, said for a learner with what to do about it.
#pragma once

#include "cpu.hpp"

#include <cstddef>

namespace nybble::dosrun {

// "(at 1000:0105 the program ran 60h, which an 80186 or later runs as
// pusha and this 8086 runs as jo; try --cpu 286, or assemble with "cpu
// 8086" to catch it)" into out, or nothing where the Cpu is no 8086 or ran
// no such byte; the length written.
std::size_t later_hint(const cpu::Cpu& cpu, char* out, std::size_t room);

// The same without the place and the advice, for the trace's note at the
// instruction: "ran 60h, which an 80186 or later runs as pusha and this
// 8086 runs as jo".
std::size_t later_note(const cpu::Cpu& cpu, char* out, std::size_t room);

} // namespace nybble::dosrun
