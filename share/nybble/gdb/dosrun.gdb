# gdb for a DOS program run by dosrun --gdb: load it with
#     source /usr/share/nybble/gdb/dosrun.gdb
# before target remote. gdb then reads the 8086's code and shows CS:IP and
# the 16-bit registers at every stop. gdb knows nothing of segments: every
# address it takes is linear, SEG * 16 + OFF, and $pc is CS:IP as one. The
# commands below take a segment and an offset instead:
#     dos-break SEG OFF         break at SEG:OFF          (dos-break $cs 0x110)
#     dos-x SEG OFF [COUNT]     COUNT bytes in hex        (dos-x $ds $si 16)
#     dos-u SEG OFF [COUNT]     COUNT instructions        (dos-u $cs $ip 5)
#     dos-stack [COUNT]         COUNT words from SS:SP
#     dos-regs                  the registers, as at each stop
#     dos-symbols FILE.ELF      labels and lines of a program linked at 0100h
# gdb reads numbers as decimal: write hex as 0x110. nexti (ni) and next (n)
# step over a CALL, an INT, a LOOP or a REP string instruction as dosrun's
# engine does; stepi goes into it. reverse-finish goes back to the CALL.

set osabi none
set architecture i8086
set disassembly-flavor intel

define dos-regs
  printf "%04X:%04X  AX=%04X BX=%04X CX=%04X DX=%04X SP=%04X BP=%04X SI=%04X DI=%04X DS=%04X ES=%04X SS=%04X ", $cs, $ip, $ax, $bx, $cx, $dx, $esp & 0xFFFF, $bp, $si, $di, $ds, $es, $ss
  if $flags & 0x800
    printf " OV"
  else
    printf " NV"
  end
  if $flags & 0x400
    printf " DN"
  else
    printf " UP"
  end
  if $flags & 0x200
    printf " EI"
  else
    printf " DI"
  end
  if $flags & 0x80
    printf " NG"
  else
    printf " PL"
  end
  if $flags & 0x40
    printf " ZR"
  else
    printf " NZ"
  end
  if $flags & 0x10
    printf " AC"
  else
    printf " NA"
  end
  if $flags & 0x4
    printf " PE"
  else
    printf " PO"
  end
  if $flags & 0x1
    printf " CY"
  else
    printf " NC"
  end
  printf "\n"
end
document dos-regs
The 8086's registers and flags, as dosrun's trace shows them.
end

# Not once the program has ended, when there are no registers.
define hook-stop
  if $_isvoid($_exitcode) && $_isvoid($_exitsignal)
    dos-regs
    x/i $pc
  end
end

define dos-break
  break *((($arg0) << 4) + ($arg1))
end
document dos-break
dos-break SEG OFF: a breakpoint at SEG:OFF, such as dos-break $cs 0x110.
end

define dos-x
  if $argc == 3
    eval "x/%dxb %u", $arg2, ((($arg0) << 4) + ($arg1)) & 0xFFFFF
  else
    eval "x/16xb %u", ((($arg0) << 4) + ($arg1)) & 0xFFFFF
  end
end
document dos-x
dos-x SEG OFF [COUNT]: COUNT bytes (16 by default) at SEG:OFF in hex, such as dos-x $ds $si 8.
end

define dos-u
  if $argc == 3
    eval "x/%di %u", $arg2, ((($arg0) << 4) + ($arg1)) & 0xFFFFF
  else
    eval "x/8i %u", ((($arg0) << 4) + ($arg1)) & 0xFFFFF
  end
end
document dos-u
dos-u SEG OFF [COUNT]: COUNT instructions (8 by default) from SEG:OFF, such as dos-u $cs $ip 5.
end

define dos-stack
  if $argc == 1
    eval "x/%dxh %u", $arg0, (($ss << 4) + ($esp & 0xFFFF)) & 0xFFFFF
  else
    eval "x/8xh %u", (($ss << 4) + ($esp & 0xFFFF)) & 0xFFFFF
  end
end
document dos-stack
dos-stack [COUNT]: COUNT words (8 by default) from the top of the stack, SS:SP.
end

define dos-symbols
  symbol-file -o 0x10000 $arg0
end
document dos-symbols
dos-symbols FILE: labels and source lines from FILE, the program as an ELF
linked at 0100h, placed in the program's segment, 1000h.
end

# nexti, next and reverse-finish: gdb's own would look for the caller
# through frames that real mode does not have. Redefining a command of gdb's asks first: not
# here, with the user's setting put back after.
set $_dosrun_confirm = $_gdb_setting("confirm")
set confirm off
define nexti
  if $argc == 0
    monitor step-over
    stepi
  else
    set $_dosrun_n = $arg0
    while $_dosrun_n > 0
      monitor step-over
      stepi
      set $_dosrun_n = $_dosrun_n - 1
    end
  end
end
document nexti
Step one instruction, over a CALL, an INT, a LOOP or a REP string
instruction to the one after it, as dosrun's engine steps over. nexti N: N times.
end
define ni
  if $argc == 0
    nexti
  else
    nexti $arg0
  end
end
define next
  if $argc == 0
    nexti
  else
    nexti $arg0
  end
end
define n
  if $argc == 0
    nexti
  else
    nexti $arg0
  end
end
define reverse-finish
  monitor back-to-call
  reverse-stepi
end
document reverse-finish
Go back to the CALL or INT that the code here was called by, with SP as it
was before it, as far as dosrun's record has seen it taken.
end
if $_dosrun_confirm
  set confirm on
end
