#include "runtime/mono/ManagedExports.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#include "platform/SharedMemory.h"
#include "platform/Text.h"
#include "runtime/mono/AssemblyHook.h"
#include "runtime/mono/ManagedCall.h"
#include "runtime/mono/MonoHandles.h"

namespace kiv {

extern "C" __attribute__((visibility("default"))) std::int32_t kiv_exec_main(
    void* method, std::intptr_t argsHandle, std::int32_t* entered, std::intptr_t* exceptionHandle) {
    if (entered)
        *entered = 0;
    if (exceptionHandle)
        *exceptionHandle = 0;
    const MonoApi* mono = BoundMono();
    if (!mono || !method || !entered)
        return 0;
    // Entered from managed code through a native call, so in GC-safe mode: raw objects below
    // need the unsafe mode.
    GcUnsafeRegion unsafe(*mono);
    auto* main = static_cast<MonoMethod*>(method);
    // Checked here rather than by reflection on the managed side, which would build parameter
    // objects on every start.
    if (!TakesProgramArguments(*mono, mono->mono_method_signature(main)))
        return 0;
    *entered = 1;
    MonoDomain* domain = mono->mono_domain_get();
    auto* args = reinterpret_cast<MonoArray*>(
        argsHandle ? mono->mono_gchandle_get_target(static_cast<std::uint32_t>(argsHandle))
                   : nullptr);
    // The runtime takes the domain from the array: there must be one.
    if (!args)
        args = mono->mono_array_new(domain, mono->mono_get_string_class(), 0);

    // Environment.GetCommandLineArgs(): the start assembly first, then the arguments, as a
    // program started on its own would see them.
    std::vector<std::string> texts;
    texts.emplace_back(mono->mono_image_get_filename(
        mono->mono_class_get_image(mono->mono_method_get_class(main))));
    const std::uintptr_t count = mono->mono_array_length(args);
    for (std::uintptr_t i = 0; i < count; ++i) {
        auto* text = *reinterpret_cast<MonoString**>(
            mono->mono_array_addr_with_size(args, sizeof(MonoString*), i));
        texts.push_back(ManagedStringToUtf8(*mono, text));
    }
    std::vector<char*> argv;
    for (std::string& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    // The runtime copies the vector.
    mono->mono_runtime_set_main_args(static_cast<int>(texts.size()), argv.data());

    std::fflush(stdout);
    MonoObject* exception = nullptr;
    const int result = mono->mono_runtime_exec_main(main, args, &exception);
    if (exception && exceptionHandle)
        *exceptionHandle = mono->mono_gchandle_new(exception, 0);
    return result;
}

extern "C" __attribute__((visibility("default"))) void* kiv_map_shared_block(const char* fixedName,
                                                                             std::int64_t* size) {
    if (size)
        *size = 0;
    if (!fixedName || !size) {
        errno = EINVAL;
        return nullptr;
    }
    std::uint64_t mapped = 0;
    std::error_code error;
    void* view = MapPublishedBlock(fixedName, &mapped, &error);
    // The managed caller reads the reason as its last error, which the runtime takes from errno.
    errno = error.value();
    *size = static_cast<std::int64_t>(mapped);
    return view;
}

extern "C" __attribute__((visibility("default"))) std::int32_t kiv_served_image(
    const char16_t* location, const void** data, std::int32_t* length) {
    if (data)
        *data = nullptr;
    if (length)
        *length = 0;
    const AssemblyHook* hook = AssemblyHook::Installed();
    if (!hook || !location || !data || !length)
        return 0;
    const char* bytes = nullptr;
    std::size_t size = 0;
    if (!hook->ServedImage(Utf16ToUtf8(location), &bytes, &size) || size > 0x7FFFFFFF)
        return 0;
    *data = bytes;
    *length = static_cast<std::int32_t>(size);
    return 1;
}

extern "C" __attribute__((visibility("default"))) std::intptr_t kiv_load_assembly(
    const char16_t* displayName) {
    const MonoApi* mono = BoundMono();
    AssemblyHook* hook = AssemblyHook::Installed();
    if (!mono || !hook || !displayName)
        return 0;
    GcUnsafeRegion unsafe(*mono);
    const OwnedAssemblyName name(*mono, Utf16ToUtf8(displayName).c_str());
    if (!name.Get())
        return 0;
    // Straight to the store: the runtime's own search has already failed for the name that was
    // asked for, and through the runtime's load a failure would raise AssemblyResolve again.
    MonoAssembly* assembly = hook->Load(name.Get(), false);
    if (!assembly)
        return 0;
    MonoReflectionAssembly* object =
        mono->mono_assembly_get_object(mono->mono_domain_get(), assembly);
    return object ? mono->mono_gchandle_new(reinterpret_cast<MonoObject*>(object), 0) : 0;
}

}  // namespace kiv
