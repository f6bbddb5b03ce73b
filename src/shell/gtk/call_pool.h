// The pool of threads that run the page's calls off the GTK main thread:
// the shared WorkerPool. stop() (or the destructor) lets the running calls
// finish, drops the queued ones and joins every thread.
#pragma once

#include "base/worker_pool.h"

namespace tingchao {

using CallPool = WorkerPool;

}  // namespace tingchao
