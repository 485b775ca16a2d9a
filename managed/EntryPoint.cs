using System;
using System.Reflection;
using System.Runtime.InteropServices;

namespace KIVLoader
{
    // Runs an application's entry point as the runtime runs a program's: through the launcher's
    // kiv_exec_main, so that Assembly.GetEntryAssembly() is the application's start assembly.
    internal static class EntryPoint
    {
        [DllImport("__Internal", EntryPoint = "kiv_exec_main")]
        private static extern int ExecMain(IntPtr type, IntPtr argsHandle, out int entered,
                                           out int returnsValue, out IntPtr exceptionHandle);

        // Runs the static Main that `type` declares, found natively (reflection would build
        // method and parameter objects on every start): the only one, whatever it takes, or of
        // several the non-public Main(string[]) first, then the public one, then Main()
        // non-public and public. Its integer result; a void entry point gives the exit code the
        // application set (0 unless it set one). An exception escaping the entry point is thrown
        // again wrapped in a TargetInvocationException, as a reflection call would throw it.
        // Without such a Main, or when it takes anything but one string[] or nothing, nothing
        // runs: MissingMethodException.
        internal static int Invoke(Type type, string[] parameters)
        {
            GCHandle args = GCHandle.Alloc(parameters);
            IntPtr exceptionHandle;
            int entered;
            int returnsValue;
            int result;
            try
            {
                result = ExecMain(type.TypeHandle.Value, GCHandle.ToIntPtr(args), out entered,
                                  out returnsValue, out exceptionHandle);
            }
            finally
            {
                args.Free();
            }
            if (entered == 0)
                throw new MissingMethodException(type.FullName, "Main");
            if (exceptionHandle != IntPtr.Zero)
            {
                GCHandle thrown = GCHandle.FromIntPtr(exceptionHandle);
                Exception inner = thrown.Target as Exception;
                thrown.Free();
                throw new TargetInvocationException(inner);
            }
            if (returnsValue == 0)
                return Environment.ExitCode;
            return result;
        }
    }
}
