// The Mono runtime library, bound at run time: the library is opened with dlopen() and every
// function the backend calls is resolved into one table, typed from Mono's own headers. The
// program never links the runtime, so it starts (and can tell the user) when Mono is missing.
#pragma once

#include <mono/jit/jit.h>
#include <mono/metadata/appdomain.h>
#include <mono/metadata/assembly.h>
#include <mono/metadata/class.h>
#include <mono/metadata/image.h>
#include <mono/metadata/loader.h>
#include <mono/metadata/metadata.h>
#include <mono/metadata/mono-config.h>
#include <mono/metadata/object.h>
#include <mono/metadata/reflection.h>
#include <mono/metadata/row-indexes.h>
#include <mono/metadata/threads.h>

#include <memory>
#include <string>

#include "platform/Com.h"
#include "platform/SharedLibrary.h"

// Exported by the runtime but declared in none of its installed headers. A thread moves between
// two modes: GC-unsafe (it may touch managed objects; a collection waits until it reaches a safe
// point) and GC-safe (it must not touch them; collections go on without it). `stackdata` is the
// address of a local of the caller, which marks how far the collector scans its stack.
// mono_thread_info_current_unchecked gives null on a thread the runtime does not know.
extern "C" {
void* mono_thread_info_current_unchecked(void);
void* mono_threads_enter_gc_safe_region(void** stackdata);
void mono_threads_exit_gc_safe_region(void* cookie, void** stackdata);
void* mono_threads_enter_gc_unsafe_region(void** stackdata);
void mono_threads_exit_gc_unsafe_region(void* cookie, void** stackdata);
// The runtime's own command-line driver, as the mono program runs it.
int mono_main(int argc, char* argv[]);
}

namespace kiv {

// Every runtime function the backend calls. Binding fails when one of them is missing, so the
// runtime never starts half-bound. To call another function, add its line here.
#define KIV_MONO_FUNCTIONS(X)                     \
    X(mono_set_rootdir)                           \
    X(mono_assembly_getrootdir)                   \
    X(mono_config_parse)                          \
    X(mono_dllmap_insert)                         \
    X(mono_install_assembly_preload_hook)         \
    X(mono_install_assembly_refonly_preload_hook) \
    X(mono_aot_register_module)                   \
    X(mono_jit_init_version)                      \
    X(mono_jit_cleanup)                           \
    X(mono_get_runtime_build_info)                \
    X(mono_main)                                  \
    X(mono_domain_get)                            \
    X(mono_domain_get_id)                         \
    X(mono_domain_set_config)                     \
    X(mono_get_corlib)                            \
    X(mono_get_object_class)                      \
    X(mono_get_string_class)                      \
    X(mono_get_exception_class)                   \
    X(mono_stringify_assembly_name)               \
    X(mono_assembly_name_new)                     \
    X(mono_assembly_name_free)                    \
    X(mono_assembly_name_get_name)                \
    X(mono_assembly_fill_assembly_name)           \
    X(mono_assembly_get_name)                     \
    X(mono_assembly_get_image)                    \
    X(mono_assembly_load)                         \
    X(mono_assembly_load_from_full)               \
    X(mono_image_open_from_data_with_name)        \
    X(mono_image_close)                           \
    X(mono_image_get_filename)                    \
    X(mono_image_strerror)                        \
    X(mono_image_get_table_info)                  \
    X(mono_image_get_table_rows)                  \
    X(mono_metadata_decode_row_col)               \
    X(mono_metadata_string_heap)                  \
    X(mono_metadata_blob_heap)                    \
    X(mono_metadata_decode_blob_size)             \
    X(mono_metadata_typedef_from_method)          \
    X(mono_metadata_nested_in_typedef)            \
    X(mono_metadata_parse_method_signature)       \
    X(mono_metadata_free_method_signature)        \
    X(mono_image_get_entry_point)                 \
    X(mono_assembly_get_assemblyref)              \
    X(mono_register_config_for_assembly)          \
    X(mono_config_for_assembly)                   \
    X(mono_image_loaded_full)                     \
    X(mono_image_open_full)                       \
    X(mono_image_get_guid)                        \
    X(mono_image_get_assembly)                    \
    X(mono_assembly_invoke_load_hook)             \
    X(mono_assembly_get_object)                   \
    X(mono_class_from_name)                       \
    X(mono_class_get_method_from_name)            \
    X(mono_class_get_field_from_name)             \
    X(mono_class_get_name)                        \
    X(mono_class_get_namespace)                   \
    X(mono_class_get_image)                       \
    X(mono_method_get_class)                      \
    X(mono_method_signature)                      \
    X(mono_signature_get_param_count)             \
    X(mono_signature_get_params)                  \
    X(mono_signature_get_return_type)             \
    X(mono_type_get_type)                         \
    X(mono_class_get_methods)                     \
    X(mono_method_get_flags)                      \
    X(mono_method_get_name)                       \
    X(mono_type_is_byref)                         \
    X(mono_class_from_mono_type)                  \
    X(mono_array_class_get)                       \
    X(mono_field_set_value)                       \
    X(mono_field_get_value)                       \
    X(mono_object_new)                            \
    X(mono_object_get_class)                      \
    X(mono_object_get_virtual_method)             \
    X(mono_object_unbox)                          \
    X(mono_runtime_invoke)                        \
    X(mono_runtime_exec_main)                     \
    X(mono_runtime_set_main_args)                 \
    X(mono_string_new_utf16)                      \
    X(mono_string_to_utf8)                        \
    X(mono_string_chars)                          \
    X(mono_string_length)                         \
    X(mono_array_new)                             \
    X(mono_get_byte_class)                        \
    X(mono_reflection_type_get_type)              \
    X(mono_add_internal_call)                     \
    X(mono_array_addr_with_size)                  \
    X(mono_array_length)                          \
    X(mono_gc_wbarrier_set_arrayref)              \
    X(mono_gchandle_new)                          \
    X(mono_gchandle_get_target)                   \
    X(mono_gchandle_free)                         \
    X(mono_thread_info_current_unchecked)         \
    X(mono_get_root_domain)                       \
    X(mono_thread_attach)                         \
    X(mono_thread_detach)                         \
    X(mono_threads_enter_gc_safe_region)          \
    X(mono_threads_exit_gc_safe_region)           \
    X(mono_threads_enter_gc_unsafe_region)        \
    X(mono_threads_exit_gc_unsafe_region)         \
    X(mono_free)

// The bound functions, named as Mono names them: mono.mono_jit_init_version(...).
struct MonoApi {
#define KIV_MONO_FIELD(name) decltype(&::name) name = nullptr;
    KIV_MONO_FUNCTIONS(KIV_MONO_FIELD)
#undef KIV_MONO_FIELD
};

// MONO_PATH separates its folders as the system's PATH does.
#ifdef _WIN32
inline constexpr char kMonoPathSeparator = ';';
#else
inline constexpr char kMonoPathSeparator = ':';
#endif

// The framework folder below the runtime's assembly root that a runtime started as v4.0.30319
// loads mscorlib.dll from.
inline constexpr const char kMonoFrameworkFolder[] = "mono/4.5";

// One opened runtime library with its resolved table. Closing it after the runtime was started is
// fatal, so the process-wide binding (BindMono) keeps its library open for good.
class MonoLibrary {
  public:
    // Opens `path` (a file name is searched as dlopen searches) and resolves every function.
    // HRESULT_MOD_NOT_FOUND when the library cannot be opened, HRESULT_PROC_NOT_FOUND when a
    // function is missing; *library is null after a failure.
    static HRESULT Open(const std::string& path, std::unique_ptr<MonoLibrary>* library);

    MonoLibrary(const MonoLibrary&) = delete;
    MonoLibrary& operator=(const MonoLibrary&) = delete;
    ~MonoLibrary();

    const MonoApi& Api() const { return m_api; }

  private:
    MonoLibrary() = default;

    std::unique_ptr<SharedLibrary> m_library;
    MonoApi m_api;
};

// Whether mscorlib.dll can be found where the runtime will look for it: in a folder of
// `monoPath` (MONO_PATH's ':'-separated list; null or empty for none), else in
// <rootDir>/mono/4.5/.
bool FrameworkPresent(const char* rootDir, const char* monoPath);

// Binds the runtime once per process: the library named by KIV_RUNTIME_LIBRARY (else the build's
// default), every function of MonoApi, and a check that the framework's mscorlib.dll exists (the
// runtime ends the process inside its initialisation when it does not). On success *api is the
// process-wide table, valid until the process ends. On failure *api is null and the result is
// HRESULT_MOD_NOT_FOUND, HRESULT_PROC_NOT_FOUND or HRESULT_FILE_NOT_FOUND (no mscorlib.dll); a
// later call tries again. Main thread only.
HRESULT BindMono(const MonoApi** api);

// The table BindMono bound, or null before the first successful bind. Any thread.
const MonoApi* BoundMono();

}  // namespace kiv
