// No tables of the workers' own: every worker reads with the process's.
#include <unistd.h>

#include <climits>

#include "platform/posix/read_ahead/fd_table.h"

namespace read_ahead {

bool TablesOfTheirOwn() { return false; }
bool LeaveSharedTable() { return false; }
void GrowTable(int, int) {}
pid_t ThisThread() { return 0; }
int ThreadHandle(pid_t) { return -1; }
int CopyDescriptor(int, int) { return -1; }
long SystemDescriptorRoom() { return LONG_MAX; }

}  // namespace read_ahead
