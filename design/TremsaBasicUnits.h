// Units of the signal line's design package that join it by themselves: a
// unit adds its Register (run after the registration unit's own, in the order
// the units joined) and its finalization (run by the package's ending, in the
// reverse order, before the library is closed), e.g.
//   static const bool TRColorEditorsJoined = TremsaJoinUnit(&Register, &Finalize);
// Unity builds put several units in one translation unit: name the flag after
// the unit.
#pragma once

bool TremsaJoinUnit(void (*Register)(), void (*Finalize)() = nullptr);
