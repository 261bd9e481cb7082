#pragma once
// How many processors this process may run on.

namespace vardello {

// The processors the system lets this process use (its CPU affinity, as taskset or a container's
// cpuset leaves it), at least 1.
unsigned UsableProcessors();

}  // namespace vardello
