/*
 * Wraps Mono embedding calls for invoking methods, reading exceptions and converting texts.
 * Callers look up an implementation with VirtualMethod, build arguments with NewManagedString or
 * NewStringArray, run it through InvokeManaged and hand a caught exception to ExceptionText or
 * ExceptionResult. Those two run managed code themselves, each with its own exception slot, so a
 * second throw leads to a fallback answer. No state is kept between calls.
 */
#include "runtime/mono/ManagedCall.h"

#include <cstdint>
#include <cstdio>

#include "runtime/mono/MonoHandles.h"

namespace kiv {

ManagedResult InvokeManaged(const MonoApi& mono, MonoMethod* method, void* self, void** args) {
    std::fflush(stdout);
    ManagedResult result;
    // With an exception slot the runtime catches what the method throws instead of treating it
    // as unhandled (which would end the process).
    result.value = mono.mono_runtime_invoke(method, self, args, &result.exception);
    // Leaves at most one field set; both null means a void method or a null return.
    if (result.exception)
        result.value = nullptr;
    return result;
}

MonoMethod* VirtualMethod(const MonoApi& mono, MonoObject* self, MonoClass* declaring,
                          const char* name, int parameters) {
    if (!self || !declaring)
        return nullptr;
    // Matches by name and parameter count only, so overloads with equal counts are not told apart;
    // the second lookup then picks the override for the object's actual type.
    MonoMethod* declared = mono.mono_class_get_method_from_name(declaring, name, parameters);
    return declared ? mono.mono_object_get_virtual_method(self, declared) : nullptr;
}

std::string ExceptionText(const MonoApi& mono, MonoObject* exception) {
    if (!exception)
        return {};
    // Never mono_object_to_string or the runtime's own printer: both end the process under the
    // thread-suspend mode Debian's runtime uses.
    if (MonoMethod* toString =
            VirtualMethod(mono, exception, mono.mono_get_object_class(), "ToString", 0)) {
        MonoObject* thrown = nullptr;
        MonoObject* text = mono.mono_runtime_invoke(toString, exception, nullptr, &thrown);
        // A ToString that returns null falls through to the class name, like one that throws.
        if (!thrown && text)
            return ManagedStringToUtf8(mono, reinterpret_cast<MonoString*>(text));
    }
    MonoClass* type = mono.mono_object_get_class(exception);
    const std::string space = mono.mono_class_get_namespace(type);
    return (space.empty() ? "" : space + ".") + mono.mono_class_get_name(type);
}

HRESULT ExceptionResult(const MonoApi& mono, MonoObject* exception) {
    MonoMethod* getter =
        mono.mono_class_get_method_from_name(mono.mono_get_exception_class(), "get_HResult", 0);
    if (!exception || !getter)
        return E_FAIL;
    MonoObject* thrown = nullptr;
    MonoObject* boxed = mono.mono_runtime_invoke(getter, exception, nullptr, &thrown);
    if (thrown || !boxed)
        return E_FAIL;
    const HRESULT hr = *static_cast<std::int32_t*>(mono.mono_object_unbox(boxed));
    // A success code would make a thrown exception look like a completed call: 0x80070057 passes
    // unchanged, while 0 or 1 becomes E_FAIL.
    return FAILED(hr) ? hr : E_FAIL;
}

MonoString* NewManagedString(const MonoApi& mono, MonoDomain* domain, std::u16string_view text) {
    // The length counts UTF-16 units, so the text needs no terminator.
    return mono.mono_string_new_utf16(domain, reinterpret_cast<const mono_unichar2*>(text.data()),
                                      static_cast<std::int32_t>(text.size()));
}

MonoArray* NewStringArray(const MonoApi& mono, MonoDomain* domain, const SAFEARRAY* array) {
    const std::uint32_t count = array ? array->cElements : 0;
    MonoArray* strings = mono.mono_array_new(domain, mono.mono_get_string_class(), count);
    if (!strings)
        return nullptr;
    for (std::uint32_t i = 0; i < count; ++i) {
        const BSTR element = array->pvData[i];
        MonoString* text =
            NewManagedString(mono, domain, {element ? element : u"", SysStringLen(element)});
        // The store goes through the write barrier: the array may already be in the old
        // generation while the string is new.
        mono.mono_gc_wbarrier_set_arrayref(
            strings, mono.mono_array_addr_with_size(strings, sizeof(MonoString*), i),
            reinterpret_cast<MonoObject*>(text));
    }
    return strings;
}

std::string ManagedStringToUtf8(const MonoApi& mono, MonoString* text) {
    if (!text)
        return {};
    // The runtime allocates the UTF-8 buffer for its caller; the temporary MonoText holds it until
    // the returned string has been made.
    return MonoText(mono, mono.mono_string_to_utf8(text)).Str();
}

bool TakesProgramArguments(const MonoApi& mono, MonoMethodSignature* signature) {
    if (!signature)
        return false;
    const std::uint32_t count = mono.mono_signature_get_param_count(signature);
    if (count == 0)
        return true;
    if (count != 1)
        return false;
    void* iterator = nullptr;
    MonoType* parameter = mono.mono_signature_get_params(signature, &iterator);
    // A ref string[] parameter maps to the same class as string[], hence the separate by-reference
    // test. The class comparison by pointer then rejects object[] and string[,].
    return parameter && !mono.mono_type_is_byref(parameter) &&
           mono.mono_class_from_mono_type(parameter) ==
               mono.mono_array_class_get(mono.mono_get_string_class(), 1);
}

}  // namespace kiv
