// A seam whose implementation tests swap (the dialogs, shared memory, the registry, the runtime
// backend): Current() answers the one a test installed, else the real one that the interface's
// private System() makes. Asking and installing are atomic, so a thread of the runtime that asks
// while a test swaps gets the old or the new one, never a torn pointer.
#pragma once

#include <atomic>

namespace kiv {

// Derived from by the interface itself: `class Dialogs : public Seam<Dialogs>`, which befriends
// Seam<Dialogs> for its System().
template <typename Interface>
class Seam {
  public:
    // The process's implementation: the real one unless a test installed another.
    static Interface& Current() {
        Interface* installed = m_installed.load();
        return installed ? *installed : Interface::System();
    }
    // Makes `implementation` current (null restores the real one). The caller keeps ownership and
    // keeps it alive for as long as it is current.
    static void Install(Interface* implementation) { m_installed.store(implementation); }

  private:
    static inline std::atomic<Interface*> m_installed{nullptr};
};

}  // namespace kiv
