// The Mono backend of the assembly reader: images are opened from memory for reflection only,
// and their tables are read with the runtime's own row decoder; nothing of them is loaded or run.
#include "runtime/AssemblyReader.h"

#include <atomic>
#include <cstdint>
#include <new>
#include <string_view>
#include <tuple>

#include "identity/AssemblyIdentity.h"
#include "platform/Ascii.h"
#include "runtime/Hosting.h"
#include "runtime/mono/ManagedCall.h"
#include "runtime/mono/MonoBinding.h"
#include "runtime/mono/MonoHandles.h"

namespace kiv {

namespace {

// Passed to mono_jit_init_version, where it selects the runtime version the root domain is created
// for.
constexpr char kFrameworkVersion[] = "v4.0.30319";

// Method attributes of the metadata (ECMA-335 II.23.1.10).
constexpr std::uint32_t kMethodStatic = 0x0010;
// Access is a number held in the low three bits, not a set of flags, so it must be masked and then
// compared for equality: 0x0096 & 7 is 6, public, while 0x0091 & 7 is 1, private. Testing single
// bits would mix up neighbouring access levels.
constexpr std::uint32_t kMemberAccessMask = 0x0007;
constexpr std::uint32_t kMemberPublic = 0x0006;
// Metadata tokens: the table in the top byte, the 1-based row below it.
constexpr std::uint32_t kTokenTypeDef = 0x02000000;
constexpr std::uint32_t kTokenMethodDef = 0x06000000;
// Splits a token into its two halves: 0x0600000A gives table 0x06000000 (methods) and row 10.
constexpr std::uint32_t kTokenTableMask = 0xFF000000;
constexpr std::uint32_t kTokenIndexMask = 0x00FFFFFF;
// Nested types deeper than this are taken for a damaged table.
constexpr int kMaxNesting = 64;

// The runtime starts once per process, whichever reader asks.
std::atomic<bool> runtimeStarted{false};

// An image the runtime opened over bytes the caller keeps; closed before the bytes go.
class OpenedImage {
  public:
    OpenedImage(const MonoApi& mono, const unsigned char* bytes, std::size_t size) : m_mono(mono) {
        if (size == 0 || size > 0x7FFFFFFF)
            return;
        // Reflection-only and without a name: it stays out of the table of loaded assemblies.
        m_image = mono.mono_image_open_from_data_with_name(
            reinterpret_cast<char*>(const_cast<unsigned char*>(bytes)),
            static_cast<std::uint32_t>(size), /*need_copy=*/0, &m_status, /*refonly=*/1, nullptr);
    }
    ~OpenedImage() {
        if (m_image)
            m_mono.mono_image_close(m_image);
    }
    OpenedImage(const OpenedImage&) = delete;
    OpenedImage& operator=(const OpenedImage&) = delete;

    MonoImage* Get() const { return m_image; }
    const char* Error() const {
        const char* text = m_mono.mono_image_strerror(m_status);
        return text && *text && m_status != MONO_IMAGE_OK ? text : "not a valid image";
    }

  private:
    const MonoApi& m_mono;
    MonoImageOpenStatus m_status = MONO_IMAGE_OK;
    MonoImage* m_image = nullptr;
};

// A block of the runtime's opaque assembly-name record whose members point into an image, so that
// only the block itself is freed.
class NameBlock {
  public:
    explicit NameBlock(const MonoApi& mono)
        : m_mono(mono), m_name(mono.mono_assembly_name_new("x")) {
        if (m_name)
            m_mono.mono_assembly_name_free(m_name);  // the members; the block stays to be filled
    }
    ~NameBlock() {
        if (m_name)
            m_mono.mono_free(m_name);
    }
    NameBlock(const NameBlock&) = delete;
    NameBlock& operator=(const NameBlock&) = delete;
    MonoAssemblyName* Get() const { return m_name; }

  private:
    const MonoApi& m_mono;
    MonoAssemblyName* m_name;
};

// A signature the runtime parsed for us.
class ParsedSignature {
  public:
    ParsedSignature(const MonoApi& mono, MonoMethodSignature* signature)
        : m_mono(mono), m_signature(signature) {}
    ~ParsedSignature() {
        if (m_signature)
            m_mono.mono_metadata_free_method_signature(m_signature);
    }
    ParsedSignature(const ParsedSignature&) = delete;
    ParsedSignature& operator=(const ParsedSignature&) = delete;
    MonoMethodSignature* Get() const { return m_signature; }

  private:
    const MonoApi& m_mono;
    MonoMethodSignature* m_signature;
};

// Gives an empty string for a null heap entry. The text is copied, so it stays good after the
// image is closed, which the facts handed back to callers depend on.
std::string HeapString(const MonoApi& mono, MonoImage* image, std::uint32_t index) {
    const char* text = mono.mono_metadata_string_heap(image, index);
    return text ? text : "";
}

// The full name of the type in TypeDef row `row` (1-based) as reflection writes it.
std::string TypeFullName(const MonoApi& mono, MonoImage* image, std::uint32_t row, int depth = 0) {
    // Row numbers here are 1-based as in tokens, while the decoder counts from 0, hence the row -
    // 1 in these calls.
    const MonoTableInfo* types = mono.mono_image_get_table_info(image, MONO_TABLE_TYPEDEF);
    const std::string name = HeapString(
        mono, image, mono.mono_metadata_decode_row_col(types, row - 1, MONO_TYPEDEF_NAME));
    const std::uint32_t enclosing =
        mono.mono_metadata_nested_in_typedef(image, kTokenTypeDef | row) & kTokenIndexMask;
    // A nested type is written after its encloser, and its own namespace column is not used: Inner
    // within A.Outer becomes "A.Outer+Inner". A type that names itself as encloser, or a chain
    // that reaches kMaxNesting, is written as a top-level type, so a circular table cannot recurse
    // without end.
    if (enclosing != 0 && enclosing != row && depth < kMaxNesting)
        return TypeFullName(mono, image, enclosing, depth + 1) + "+" + name;
    const std::string space = HeapString(
        mono, image, mono.mono_metadata_decode_row_col(types, row - 1, MONO_TYPEDEF_NAMESPACE));
    return space.empty() ? name : space + "." + name;
}

// What the loader would run on the type in TypeDef row `row` (1-based); see StartMethodState.
// `chosenMethod` receives the Method row (1-based) of the method chosen, or 0.
// One static Main of a type: whether the loader can run it, and its rank among those it can
// (lower first: a non-public Main(string[]), a public one, then Main()).
struct MainCandidate {
    bool runnable = false;
    int rank = 0;
    std::string text;  // "non-public static Main(string[])"
};

// The method `method` (a row of the method table) when it is a static Main, else nothing.
std::optional<MainCandidate> MainAt(const MonoApi& mono, MonoImage* image,
                                    const MonoTableInfo* methods, std::uint32_t method) {
    const std::uint32_t flags =
        mono.mono_metadata_decode_row_col(methods, method - 1, MONO_METHOD_FLAGS);
    if ((flags & kMethodStatic) == 0 ||
        HeapString(mono, image,
                   mono.mono_metadata_decode_row_col(methods, method - 1, MONO_METHOD_NAME)) !=
            "Main")
        return std::nullopt;
    const char* blob = mono.mono_metadata_blob_heap(
        image, mono.mono_metadata_decode_row_col(methods, method - 1, MONO_METHOD_SIGNATURE));
    const char* start = blob;
    if (blob)
        mono.mono_metadata_decode_blob_size(blob, &start);
    const ParsedSignature signature(
        mono, blob ? mono.mono_metadata_parse_method_signature(image, 0, start, nullptr) : nullptr);
    const bool isPublic = (flags & kMemberAccessMask) == kMemberPublic;
    const bool takesArray =
        signature.Get() && mono.mono_signature_get_param_count(signature.Get()) == 1;
    MainCandidate candidate;
    candidate.runnable = TakesProgramArguments(mono, signature.Get());
    candidate.rank = (takesArray ? 0 : 2) + (isPublic ? 1 : 0);
    candidate.text = std::string(isPublic ? "public" : "non-public") + " static Main(" +
                     (takesArray ? "string[]" : "") + ")";
    return candidate;
}

StartMethod ChooseStartMethod(const MonoApi& mono, MonoImage* image, std::uint32_t row,
                              std::uint32_t* chosenMethod) {
    StartMethod result;
    result.TypeName = TypeFullName(mono, image, row);
    *chosenMethod = 0;
    const MonoTableInfo* types = mono.mono_image_get_table_info(image, MONO_TABLE_TYPEDEF);
    const MonoTableInfo* methods = mono.mono_image_get_table_info(image, MONO_TABLE_METHOD);
    const auto typeRows =
        static_cast<std::uint32_t>(mono.mono_image_get_table_rows(image, MONO_TABLE_TYPEDEF));
    const auto methodRows =
        static_cast<std::uint32_t>(mono.mono_image_get_table_rows(image, MONO_TABLE_METHOD));
    // A type's methods run from its own method list to the next type's.
    const std::uint32_t first =
        mono.mono_metadata_decode_row_col(types, row - 1, MONO_TYPEDEF_METHOD_LIST);
    const std::uint32_t end =
        row < typeRows ? mono.mono_metadata_decode_row_col(types, row, MONO_TYPEDEF_METHOD_LIST)
                       : methodRows + 1;

    int mains = 0;
    int bestRank = 4;
    bool onlyMainRunnable = false;
    for (std::uint32_t method = first; method < end && method <= methodRows; ++method) {
        const std::optional<MainCandidate> candidate = MainAt(mono, image, methods, method);
        if (!candidate)
            continue;
        if (++mains == 1)
            onlyMainRunnable = candidate->runnable;
        if (candidate->runnable && candidate->rank < bestRank) {
            bestRank = candidate->rank;
            *chosenMethod = method;
            result.Signature = candidate->text;
        }
    }
    if (mains == 0) {
        result.State = StartMethodState::NoMain;
        result.Reason = "the type " + result.TypeName + " declares no static method named Main";
    } else if (mains == 1 && !onlyMainRunnable) {
        result.State = StartMethodState::NotRunnable;
        result.Reason = "its static Main takes parameters other than one string[] or none";
        *chosenMethod = 0;
        result.Signature.clear();
    } else if (*chosenMethod == 0) {
        result.State = StartMethodState::NotRunnable;
        result.Reason = "none of its static Main methods takes one string[] or nothing";
    } else {
        result.State = StartMethodState::Runnable;
    }
    return result;
}

// Empty when the image has no assembly manifest or no name block could be had; ReadFacts reports
// an empty identity as a module without a manifest.
std::string ImageIdentity(const MonoApi& mono, MonoImage* image) {
    NameBlock name(mono);
    if (!name.Get() || !mono.mono_assembly_fill_assembly_name(image, name.Get()))
        return {};
    return MonoText(mono, mono.mono_stringify_assembly_name(name.Get())).Str();
}

class MonoAssemblyReader final : public AssemblyReader {
  public:
    MonoAssemblyReader(const MonoApi& mono, MonoDomain* domain) : m_mono(mono), m_domain(domain) {}
    ~MonoAssemblyReader() override {
        m_mono.mono_jit_cleanup(m_domain);
        SetMonoRuntimeRunning(false);
    }

    Status ReadFacts(const unsigned char* bytes, std::size_t size, const std::string& name,
                     AssemblyFacts* facts) override {
        *facts = AssemblyFacts();
        GcUnsafeRegion unsafe(m_mono);
        const OpenedImage image(m_mono, bytes, size);
        if (!image.Get())
            return Status::Failure(COR_E_BADIMAGEFORMAT, "%s is not an assembly: %s", name.c_str(),
                                   image.Error());
        facts->Identity = ImageIdentity(m_mono, image.Get());
        if (facts->Identity.empty())
            return Status::Failure(COR_E_BADIMAGEFORMAT,
                                   "%s is not an assembly: a module without an assembly manifest",
                                   name.c_str());
        const char* moduleId = m_mono.mono_image_get_guid(image.Get());
        facts->ModuleId = moduleId ? moduleId : "";
        facts->Methods = m_mono.mono_image_get_table_rows(image.Get(), MONO_TABLE_METHOD);

        const int references =
            m_mono.mono_image_get_table_rows(image.Get(), MONO_TABLE_ASSEMBLYREF);
        NameBlock reference(m_mono);
        for (int i = 0; reference.Get() && i < references; ++i) {
            m_mono.mono_assembly_get_assemblyref(image.Get(), i, reference.Get());
            facts->References.push_back(
                MonoText(m_mono, m_mono.mono_stringify_assembly_name(reference.Get())).Str());
        }
        const MonoTableInfo* modules =
            m_mono.mono_image_get_table_info(image.Get(), MONO_TABLE_MODULEREF);
        const int moduleRows = m_mono.mono_image_get_table_rows(image.Get(), MONO_TABLE_MODULEREF);
        for (int i = 0; modules && i < moduleRows; ++i) {
            facts->NativeModules.push_back(
                HeapString(m_mono, image.Get(),
                           m_mono.mono_metadata_decode_row_col(modules, i, MONO_MODULEREF_NAME)));
        }

        const std::uint32_t entry = m_mono.mono_image_get_entry_point(image.Get());
        if (entry == 0)
            return Status::Ok();
        facts->HasEntryPoint = true;
        if ((entry & kTokenTableMask) != kTokenMethodDef) {
            facts->EntryStart.State = StartMethodState::NotRunnable;
            facts->EntryStart.Reason = "its entry point lies in another module";
            return Status::Ok();
        }
        const std::uint32_t method = entry & kTokenIndexMask;
        const MonoTableInfo* methods =
            m_mono.mono_image_get_table_info(image.Get(), MONO_TABLE_METHOD);
        facts->EntryMethodName =
            HeapString(m_mono, image.Get(),
                       m_mono.mono_metadata_decode_row_col(methods, method - 1, MONO_METHOD_NAME));
        const std::uint32_t type = m_mono.mono_metadata_typedef_from_method(image.Get(), entry);
        if (type == 0) {
            facts->EntryStart.State = StartMethodState::NoType;
            facts->EntryStart.Reason = "no type declares its entry point";
            return Status::Ok();
        }
        std::uint32_t chosen = 0;
        facts->EntryStart = ChooseStartMethod(m_mono, image.Get(), type, &chosen);
        facts->EntryIsStartMethod = chosen == method;
        return Status::Ok();
    }

    Status FindStartMethod(const unsigned char* bytes, std::size_t size, const std::string& name,
                           const std::string& typeName, StartMethod* method) override {
        *method = StartMethod();
        GcUnsafeRegion unsafe(m_mono);
        const OpenedImage image(m_mono, bytes, size);
        if (!image.Get())
            return Status::Failure(COR_E_BADIMAGEFORMAT, "%s is not an assembly: %s", name.c_str(),
                                   image.Error());
        const auto rows = static_cast<std::uint32_t>(
            m_mono.mono_image_get_table_rows(image.Get(), MONO_TABLE_TYPEDEF));
        // Reflection's type lookup with letter case ignored: the first match in table order.
        for (std::uint32_t row = 1; row <= rows; ++row) {
            if (!EqualsIgnoringAsciiCase(TypeFullName(m_mono, image.Get(), row), typeName))
                continue;
            std::uint32_t chosen = 0;
            *method = ChooseStartMethod(m_mono, image.Get(), row, &chosen);
            return Status::Ok();
        }
        method->State = StartMethodState::NoType;
        method->TypeName = typeName;
        method->Reason = "the assembly defines no type " + typeName;
        return Status::Ok();
    }

    bool FindInFramework(const std::string& identity, FrameworkAssembly* found) override {
        *found = FrameworkAssembly();
        GcUnsafeRegion unsafe(m_mono);
        const OwnedAssemblyName name(m_mono, identity.c_str());
        if (!name.Get())
            return false;
        MonoImageOpenStatus status = MONO_IMAGE_OK;
        MonoAssembly* assembly = m_mono.mono_assembly_load(name.Get(), nullptr, &status);
        if (!assembly)
            return false;
        const char* file = m_mono.mono_image_get_filename(m_mono.mono_assembly_get_image(assembly));
        const char* root = m_mono.mono_assembly_getrootdir();
        const std::string path = file ? file : "";
        const std::string installation = std::string(root ? root : "") + "/mono/";
        if (!root || path.compare(0, installation.size(), installation) != 0)
            return false;
        const std::string loaded =
            MonoText(m_mono,
                     m_mono.mono_stringify_assembly_name(m_mono.mono_assembly_get_name(assembly)))
                .Str();
        AssemblyIdentity requested, given;
        ParseDisplayName(requested, identity.c_str());
        ParseDisplayName(given, loaded.c_str());
        const auto version = [](const AssemblyVersion& v) {
            return std::tuple(v.Major, v.Minor, v.Build, v.Revision);
        };
        if (!EqualsIgnoringAsciiCase(requested.Name.value_or(""), given.Name.value_or("")) ||
            !EqualsIgnoringAsciiCase(requested.PublicKeyToken.value_or("null"),
                                     given.PublicKeyToken.value_or("null")) ||
            version(given.Version) < version(requested.Version))
            return false;
        found->Path = path;
        found->Identity = loaded;
        found->Gac = path.find("/mono/gac/") != std::string::npos;
        return true;
    }

    std::string FrameworkFolder() override {
        const char* root = m_mono.mono_assembly_getrootdir();
        return std::string(root ? root : "") + "/mono";
    }

  private:
    const MonoApi& m_mono;
    MonoDomain* m_domain;
};

}  // namespace

// Binds the library, starts the runtime and hands its ownership to the reader. On failure *reader
// is left empty.
Status OpenAssemblyReader(std::unique_ptr<AssemblyReader>* reader) {
    reader->reset();
    const MonoApi* mono = nullptr;
    const HRESULT bound = BindMono(&mono);
    if (FAILED(bound)) {
        return Status::Failure(bound,
                               bound == HRESULT_FILE_NOT_FOUND
                                   ? "The runtime's framework (mscorlib.dll) is not installed"
                                   : "Unable to load the runtime library");
    }
    // The exchange lets just one of several simultaneous callers through. The flag is not cleared
    // if a later step fails, so such a start cannot be tried again, whereas a failed bind above
    // leaves it unset.
    if (runtimeStarted.exchange(true))
        return Status::Failure(HOST_E_INVALIDOPERATION,
                               "The runtime was already started in this process");
    // Null makes the runtime read its default configuration files, which must happen before it is
    // initialised.
    mono->mono_config_parse(nullptr);
    MonoDomain* domain = mono->mono_jit_init_version("kivpack", kFrameworkVersion);
    if (!domain)
        return Status::Failure(E_FAIL, "The runtime did not initialise");
    SetMonoRuntimeRunning(true);
    auto* created = new (std::nothrow) MonoAssemblyReader(*mono, domain);
    // No reader exists to shut the runtime down in its destructor, so the same two steps are done
    // here.
    if (!created) {
        mono->mono_jit_cleanup(domain);
        SetMonoRuntimeRunning(false);
        return Status::Failure(E_OUTOFMEMORY, "Out of memory");
    }
    reader->reset(created);
    return Status::Ok();
}

}  // namespace kiv
