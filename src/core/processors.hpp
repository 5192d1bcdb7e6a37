#pragma once
// How many logical processors this process may run on.

namespace kelmora {

// The processors in the calling thread's CPU affinity (what `taskset` or a container's CPU set
// leaves it), or all online ones when that cannot be read; at least 1.
unsigned usable_processors();

}  // namespace kelmora
