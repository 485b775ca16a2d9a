using System;
using System.Runtime.CompilerServices;

namespace KIVLoader
{
    // What the launcher answers itself on every start, as the runtime's internal calls (it
    // registers them before the domain manager runs): objects pass as they are, so a call needs
    // no marshalling and no GC handles. The contracts are the launcher's (ManagedExports.h).
    internal static class Launcher
    {
        // Runs the static Main that `type` declares as the runtime runs a program's, so that
        // Assembly.GetEntryAssembly() is the application's start assembly.
        [MethodImpl(MethodImplOptions.InternalCall)]
        internal static extern int ExecMain(Type type, string[] args, out int entered,
                                            out int returnsValue, out Exception exception);

        // The payload of the shared block `name` this process published, or null with the reason
        // in `failure` (1: not opened, `detail` the errno; 2: too short; 3: negative length,
        // `detail` the length).
        [MethodImpl(MethodImplOptions.InternalCall)]
        internal static extern byte[] SharedBlock(string name, out int failure, out int detail);
    }
}
