// Reading what an assembly says about itself (its identity, the assemblies it references, its entry
// point) through the runtime's own metadata reader, without running any of its code; and asking the
// installed framework whether it provides an assembly. What the packer predicts about a launch
// rests on these answers, which are the runtime's, as the loader's are.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "core/Status.h"

namespace kiv {

// How the loader would start a program on a given type: it runs the static method named `Main`
// that the type itself declares, taking a string[] or nothing, public or not; of several, the
// non-public Main(string[]) first, then the public one, then Main() non-public and public.
enum class StartMethodState {
    Runnable,     // the method the loader runs exists
    NoType,       // the assembly defines no type of that name (letter case ignored)
    NoMain,       // the type declares no static method named Main
    NotRunnable,  // it declares static Main methods, none of which the loader can call
};

struct StartMethod {
    StartMethodState State = StartMethodState::NoType;
    std::string TypeName;  // the type's full name as the assembly spells it ("Ns.Outer+Inner")
    std::string
        Signature;       // the chosen method, "public static Main(string[])"; empty unless runnable
    std::string Reason;  // why it cannot run; empty when runnable
};

struct AssemblyFacts {
    // The assembly's display name exactly as the runtime gives it (and the loader compares it).
    std::string Identity;
    // The display names of the assemblies it references, in its reference table's order.
    std::vector<std::string> References;
    // The names its P/Invokes call into (its module reference table, as written: "libc",
    // "libgtk-3-0.dll"), in table order.
    std::vector<std::string> NativeModules;
    // The image's module id (its GUID, as the runtime writes it), which its ahead-of-time code
    // records, and the number of methods it defines.
    std::string ModuleId;
    int Methods = 0;
    // Whether the image names an entry point.
    bool HasEntryPoint = false;
    // The entry point's method name and what the loader would do on the type that declares it:
    // EntryStart.TypeName is that type. Meaningful when HasEntryPoint.
    std::string EntryMethodName;
    StartMethod EntryStart;
    // True when the method the loader would run is the entry point itself.
    bool EntryIsStartMethod = false;
};

// An assembly that the installed framework provides for a requested name.
struct FrameworkAssembly {
    std::string Path;      // the file the runtime loads it from
    std::string Identity;  // its display name (a newer version than requested, when the runtime
                           // maps a framework reference to its own version)
    bool Gac = false;      // from the global assembly cache rather than the framework folder
};

// One thread only: the main thread of a program that runs no managed code of its own.
class AssemblyReader {
  public:
    virtual ~AssemblyReader() = default;

    // The facts of the image in `bytes` (`size` of them, read in place and not kept). `name` names
    // the image in a failure: "<name> is not an assembly: ...".
    virtual Status ReadFacts(const unsigned char* bytes, std::size_t size, const std::string& name,
                             AssemblyFacts* facts) = 0;

    // What the loader would run on the type `typeName` (compared ignoring letter case, nested types
    // written "Outer+Inner") of the image in `bytes`. Fails as ReadFacts does.
    virtual Status FindStartMethod(const unsigned char* bytes, std::size_t size,
                                   const std::string& name, const std::string& typeName,
                                   StartMethod* method) = 0;

    // Whether the runtime, left to itself, loads the assembly `identity` (a display name) from the
    // installed framework: its folder or its global assembly cache, with the same name and public
    // key token and at least the requested version. Only files below the runtime's installation
    // count. Loads the assembly into this process when it is found.
    virtual bool FindInFramework(const std::string& identity, FrameworkAssembly* found) = 0;

    // The folder the installed framework lives in (its profiles and its global assembly cache
    // below it: "/usr/lib/mono"), without a trailing separator.
    virtual std::string FrameworkFolder() = 0;
};

// Binds the runtime (as the loader does) and starts it for reading metadata. The runtime starts
// once per process: a second call while a reader exists, or after one was destroyed, fails.
// On failure *reader is null and the status says why (the runtime library or its framework is
// missing, say).
Status OpenAssemblyReader(std::unique_ptr<AssemblyReader>* reader);

}  // namespace kiv
