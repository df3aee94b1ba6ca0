/*
 * Keeps process-wide tallies of how MainThreadRef references were given up, one atomic counter per
 * kind of release, and reads them back as a MainThreadReleases snapshot.
 */
#include "shell/main_thread_ref.h"

#include <atomic>

namespace lumecta::shell {
namespace {

struct Ledger {
    std::atomic<std::uint64_t> on_main{0};
    std::atomic<std::uint64_t> handed_over{0};
    std::atomic<std::uint64_t> kept{0};
    std::atomic<std::uint64_t> off_main{0};
};

// Never destroyed, so that releases during the process's own end are counted too.
Ledger& ledger() {
    static auto* ledger = new Ledger();
    return *ledger;
}

}  // namespace

namespace detail {

// Relaxed increments are enough because each counter is only a tally and orders no other memory.
void count_release(Released how) {
    auto& counts = ledger();
    switch (how) {
    case Released::OnMain: counts.on_main.fetch_add(1, std::memory_order_relaxed); break;
    case Released::HandedOver: counts.handed_over.fetch_add(1, std::memory_order_relaxed); break;
    case Released::Kept: counts.kept.fetch_add(1, std::memory_order_relaxed); break;
    case Released::OffMain: counts.off_main.fetch_add(1, std::memory_order_relaxed); break;
    }
}

}  // namespace detail

MainThreadReleases main_thread_releases() {
    auto& counts = ledger();
    // Each counter is loaded on its own, so releases on other threads between the loads can leave
    // the four numbers from slightly different moments.
    return MainThreadReleases{counts.on_main.load(), counts.handed_over.load(), counts.kept.load(),
                              counts.off_main.load()};
}

}  // namespace lumecta::shell
