#include "runtime/mono/ManagedExports.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "platform/SharedMemory.h"
#include "platform/Text.h"
#include "runtime/mono/AssemblyHook.h"
#include "runtime/mono/ManagedCall.h"
#include "runtime/mono/MonoHandles.h"

namespace kiv {

namespace {

// Whether `method` takes what a program's entry point may take (see ManagedCall.h).
bool TakesProgramArguments(const MonoApi& mono, MonoMethod* method) {
    return kiv::TakesProgramArguments(mono, mono.mono_method_signature(method));
}

constexpr std::uint32_t kMethodStatic = 0x0010;
constexpr std::uint32_t kMethodAccessMask = 0x0007;
constexpr std::uint32_t kMethodPublic = 0x0006;

// The entry point `klass` declares (inherited methods do not count): its only static method
// named Main, whatever it takes; of several, the first by rank: non-public Main(string[]), public
// Main(string[]), non-public Main(), public Main(). Null when none qualifies.
MonoMethod* FindMain(const MonoApi& mono, MonoClass* klass) {
    MonoMethod* only = nullptr;
    int candidates = 0;
    MonoMethod* best = nullptr;
    int bestRank = 4;
    void* iterator = nullptr;
    while (MonoMethod* method = mono.mono_class_get_methods(klass, &iterator)) {
        std::uint32_t implementationFlags = 0;
        const std::uint32_t flags = mono.mono_method_get_flags(method, &implementationFlags);
        if ((flags & kMethodStatic) == 0 || std::strcmp(mono.mono_method_get_name(method), "Main"))
            continue;
        only = method;
        ++candidates;
        MonoMethodSignature* signature = mono.mono_method_signature(method);
        if (!signature || !TakesProgramArguments(mono, method))
            continue;
        int rank = mono.mono_signature_get_param_count(signature) == 1 ? 0 : 2;
        if ((flags & kMethodAccessMask) == kMethodPublic)
            ++rank;
        if (rank < bestRank) {
            best = method;
            bestRank = rank;
        }
    }
    return candidates == 1 ? only : best;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) std::int32_t kiv_exec_main(
    void* type, std::intptr_t argsHandle, std::int32_t* entered, std::int32_t* returnsValue,
    std::intptr_t* exceptionHandle) {
    if (entered)
        *entered = 0;
    if (returnsValue)
        *returnsValue = 0;
    if (exceptionHandle)
        *exceptionHandle = 0;
    const MonoApi* mono = BoundMono();
    if (!mono || !type || !entered || !returnsValue)
        return 0;
    // Entered from managed code through a native call, so in GC-safe mode: raw objects below
    // need the unsafe mode.
    GcUnsafeRegion unsafe(*mono);
    MonoClass* klass = mono->mono_class_from_mono_type(static_cast<MonoType*>(type));
    MonoMethod* main = klass ? FindMain(*mono, klass) : nullptr;
    if (!main || !TakesProgramArguments(*mono, main))
        return 0;
    *entered = 1;
    MonoMethodSignature* signature = mono->mono_method_signature(main);
    *returnsValue =
        mono->mono_type_get_type(mono->mono_signature_get_return_type(signature)) != MONO_TYPE_VOID;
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
