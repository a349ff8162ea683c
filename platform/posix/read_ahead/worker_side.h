// The workers' side of a walk. Each worker claims directories from its own
// stack, the newest task first, so that alone it reads in the scan's order;
// with its stack empty it takes the scan's work from the injector or steals
// the older half of another worker's stack, and with nothing anywhere it
// sleeps until someone has work to spare. Each directory is read whole, its
// subdirectories get one task, and the result is published on its node.
#pragma once

#include "platform/posix/read_ahead/worker_pool.h"

namespace read_ahead {

// What thread `id` of a walk's pool runs; `walk` is the Walk.
void RunWorker(WorkerPool& pool, int id, void* walk);

}  // namespace read_ahead
