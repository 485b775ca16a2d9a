// Owners for what the runtime hands out (texts, assembly names, GC handles) and the two thread
// modes a native caller must honour while managed threads run.
//
// Mode rules (the runtime suspends threads for a collection in hybrid mode):
//  - Native code that holds raw managed pointers runs in a GcUnsafeRegion: a collection then
//    scans this thread's registers and whole stack, so the pointers stay valid.
//  - Native code that may block (locks, I/O, calls into the host objects) runs in a GcSafeRegion
//    and touches no managed object: collections go on without waiting for it.
// Both regions work whatever mode the thread is in when they are entered (they nest: an unsafe
// region inside a safe one is fine and vice versa), and a thread the runtime does not know passes
// through them unchanged. They must end on the thread and in the order they began.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "runtime/mono/MonoBinding.h"

namespace kiv {

// Whether the runtime is initialised and not yet cleaned up; objects that outlive the runtime
// (GC handles held by wrappers, identity managers) check it before calling into it.
bool MonoRuntimeRunning();
void SetMonoRuntimeRunning(bool running);

class GcUnsafeRegion {
  public:
    explicit GcUnsafeRegion(const MonoApi& mono)
        : m_mono(mono), m_attached(mono.mono_thread_info_current_unchecked() != nullptr) {
        if (m_attached)
            m_cookie = m_mono.mono_threads_enter_gc_unsafe_region(&m_stackdata);
    }
    ~GcUnsafeRegion() {
        if (m_attached)
            m_mono.mono_threads_exit_gc_unsafe_region(m_cookie, &m_stackdata);
    }
    GcUnsafeRegion(const GcUnsafeRegion&) = delete;
    GcUnsafeRegion& operator=(const GcUnsafeRegion&) = delete;

  private:
    const MonoApi& m_mono;
    const bool m_attached;
    void* m_stackdata = nullptr;
    void* m_cookie = nullptr;
};

// Enters GC-unsafe mode first, so that the switch to safe mode starts from a known mode: the
// runtime aborts the process when a thread that is already safe is made safe again.
class GcSafeRegion {
  public:
    explicit GcSafeRegion(const MonoApi& mono)
        : m_mono(mono),
          m_unsafe(mono),
          m_attached(mono.mono_thread_info_current_unchecked() != nullptr) {
        if (m_attached)
            m_cookie = m_mono.mono_threads_enter_gc_safe_region(&m_stackdata);
    }
    ~GcSafeRegion() {
        if (m_attached)
            m_mono.mono_threads_exit_gc_safe_region(m_cookie, &m_stackdata);
    }
    GcSafeRegion(const GcSafeRegion&) = delete;
    GcSafeRegion& operator=(const GcSafeRegion&) = delete;

  private:
    const MonoApi& m_mono;
    GcUnsafeRegion m_unsafe;
    const bool m_attached;
    void* m_stackdata = nullptr;
    void* m_cookie = nullptr;
};

// Makes a thread the runtime does not know one of its threads for the region's time, in the root
// domain (the runtime opens images and touches managed objects on its own threads only); a
// thread it knows stays as it is.
class KnownThreadRegion {
  public:
    explicit KnownThreadRegion(const MonoApi& mono)
        : m_mono(mono),
          m_attached(mono.mono_thread_info_current_unchecked()
                         ? nullptr
                         : mono.mono_thread_attach(mono.mono_get_root_domain())) {}
    ~KnownThreadRegion() {
        if (m_attached)
            m_mono.mono_thread_detach(m_attached);
    }
    KnownThreadRegion(const KnownThreadRegion&) = delete;
    KnownThreadRegion& operator=(const KnownThreadRegion&) = delete;

  private:
    const MonoApi& m_mono;
    MonoThread* const m_attached;
};

// A text the runtime allocated (mono_stringify_assembly_name, mono_string_to_utf8).
class MonoText {
  public:
    MonoText(const MonoApi& mono, char* text) : m_mono(mono), m_text(text) {}
    ~MonoText() {
        if (m_text)
            m_mono.mono_free(m_text);
    }
    MonoText(const MonoText&) = delete;
    MonoText& operator=(const MonoText&) = delete;

    // The empty text when the runtime gave none.
    std::string Str() const { return m_text ? std::string(m_text) : std::string(); }
    const char* Get() const { return m_text; }

  private:
    const MonoApi& m_mono;
    char* m_text;
};

// An assembly name made by mono_assembly_name_new.
class OwnedAssemblyName {
  public:
    OwnedAssemblyName(const MonoApi& mono, const char* displayName)
        : m_mono(mono), m_name(mono.mono_assembly_name_new(displayName)) {}
    ~OwnedAssemblyName() {
        if (m_name) {
            m_mono.mono_assembly_name_free(m_name);  // the members
            m_mono.mono_free(m_name);                // the record itself
        }
    }
    OwnedAssemblyName(const OwnedAssemblyName&) = delete;
    OwnedAssemblyName& operator=(const OwnedAssemblyName&) = delete;

    // Null when the display name could not be parsed.
    MonoAssemblyName* Get() const { return m_name; }

  private:
    const MonoApi& m_mono;
    MonoAssemblyName* m_name;
};

// A strong GC handle: keeps one managed object alive (and findable after the collector moved it)
// while native code holds it. Freed on destruction while the runtime is running; after the runtime
// has been cleaned up there is nothing left to free.
class GcHandle {
  public:
    GcHandle() = default;
    GcHandle(const MonoApi& mono, MonoObject* object)
        : m_mono(&mono), m_handle(object ? mono.mono_gchandle_new(object, 0) : 0) {}
    GcHandle(GcHandle&& other) noexcept
        : m_mono(other.m_mono), m_handle(std::exchange(other.m_handle, 0)) {}
    GcHandle& operator=(GcHandle&& other) noexcept {
        if (this != &other) {
            Reset();
            m_mono = other.m_mono;
            m_handle = std::exchange(other.m_handle, 0);
        }
        return *this;
    }
    ~GcHandle() { Reset(); }

    // The object; only meaningful inside a GcUnsafeRegion. Null for an empty handle.
    MonoObject* Target() const {
        return m_handle ? m_mono->mono_gchandle_get_target(m_handle) : nullptr;
    }
    explicit operator bool() const { return m_handle != 0; }

    void Reset() {
        if (m_handle && MonoRuntimeRunning())
            m_mono->mono_gchandle_free(m_handle);
        m_handle = 0;
    }

  private:
    const MonoApi* m_mono = nullptr;
    std::uint32_t m_handle = 0;
};

}  // namespace kiv
