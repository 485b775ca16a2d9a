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

std::int32_t ExecMainCall(MonoReflectionType* type, MonoArray* args, std::int32_t* entered,
                          std::int32_t* returnsValue, MonoObject** exception) {
    if (entered)
        *entered = 0;
    if (returnsValue)
        *returnsValue = 0;
    if (exception)
        *exception = nullptr;
    const MonoApi* mono = BoundMono();
    if (!mono || !type || !entered || !returnsValue)
        return 0;
    // Registered as an ordinary internal call, so entered in GC-safe mode: raw objects below need
    // the unsafe mode. The caller's frame keeps `type` and `args` alive and in place.
    GcUnsafeRegion unsafe(*mono);
    MonoType* startType = mono->mono_reflection_type_get_type(type);
    MonoClass* klass = startType ? mono->mono_class_from_mono_type(startType) : nullptr;
    MonoMethod* main = klass ? FindMain(*mono, klass) : nullptr;
    if (!main || !TakesProgramArguments(*mono, main))
        return 0;
    *entered = 1;
    MonoMethodSignature* signature = mono->mono_method_signature(main);
    *returnsValue =
        mono->mono_type_get_type(mono->mono_signature_get_return_type(signature)) != MONO_TYPE_VOID;
    MonoDomain* domain = mono->mono_domain_get();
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
    MonoObject* escaped = nullptr;
    const int result = mono->mono_runtime_exec_main(main, args, &escaped);
    if (exception)
        *exception = escaped;
    return result;
}

MonoArray* SharedBlockCall(MonoString* name, std::int32_t* failure, std::int32_t* detail) {
    if (failure)
        *failure = 0;
    if (detail)
        *detail = 0;
    const MonoApi* mono = BoundMono();
    if (!mono || !name || !failure || !detail) {
        if (failure)
            *failure = 1;
        if (detail)
            *detail = EINVAL;
        return nullptr;
    }
    GcUnsafeRegion unsafe(*mono);
    const std::string fixedName = ManagedStringToUtf8(*mono, name);
    std::error_code error;
    // Mapped only while the payload is copied.
    const SharedMemoryView block = MapPublishedBlock(fixedName, &error);
    if (!block.IsValid()) {
        *failure = 1;
        *detail = error.value();
        return nullptr;
    }
    const unsigned char* view = block.Address();
    const std::size_t size = block.Length();
    std::int32_t length = 0;
    std::memcpy(&length, view, sizeof length);
    if (length < 0) {
        *failure = 3;
        *detail = length;
        return nullptr;
    }
    if (size < sizeof length + 1 || static_cast<std::uint64_t>(length) > size - sizeof length) {
        *failure = 2;
        return nullptr;
    }
    MonoArray* payload =
        mono->mono_array_new(mono->mono_domain_get(), mono->mono_get_byte_class(), length);
    if (payload && length > 0)
        std::memcpy(mono->mono_array_addr_with_size(payload, 1, 0), view + sizeof length,
                    static_cast<std::size_t>(length));
    return payload;
}

void RegisterInternalCalls(const MonoApi& mono) {
    mono.mono_add_internal_call("KIVLoader.Launcher::ExecMain",
                                reinterpret_cast<const void*>(&ExecMainCall));
    mono.mono_add_internal_call("KIVLoader.Launcher::SharedBlock",
                                reinterpret_cast<const void*>(&SharedBlockCall));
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
