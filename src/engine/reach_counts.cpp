#include "reach_counts.h"

#include <array>
#include <atomic>
#include <cstddef>

namespace quillora {

namespace {
// Three counters; relaxed is enough, nobody orders other memory by them.
std::array<std::atomic<long>, 3> counts{};
} // namespace

void count_reach(Reach what) { counts[static_cast<std::size_t>(what)].fetch_add(1, std::memory_order_relaxed); }

long reach_count(Reach what) { return counts[static_cast<std::size_t>(what)].load(std::memory_order_relaxed); }

} // namespace quillora
