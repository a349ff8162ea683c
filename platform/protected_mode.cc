// The machine mode of a host that runs only in protected mode, as every
// modern one does; real mode exists in the in-memory volume of the tests.
#include "platform/dos_calls.h"

std::uint16_t DosGetMachineMode(std::uint8_t* machineMode) {
  *machineMode = 1;
  return kNoError;
}
