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
        private static extern int ExecMain(IntPtr method, IntPtr argsHandle, out int entered,
                                           out IntPtr exceptionHandle);

        // The entry point's integer result; a void entry point gives the exit code the
        // application set (0 unless it set one). An exception escaping the entry point is thrown
        // again wrapped in a TargetInvocationException, as a reflection call would throw it.
        // A method that takes anything but one string[] or nothing is not run: MissingMethodException.
        internal static int Invoke(MethodInfo main, string[] parameters)
        {
            GCHandle args = GCHandle.Alloc(parameters);
            IntPtr exceptionHandle;
            int entered;
            int result;
            try
            {
                result = ExecMain(main.MethodHandle.Value, GCHandle.ToIntPtr(args), out entered,
                                  out exceptionHandle);
            }
            finally
            {
                args.Free();
            }
            if (entered == 0)
                throw new MissingMethodException(main.DeclaringType.FullName, "Main");
            if (exceptionHandle != IntPtr.Zero)
            {
                GCHandle thrown = GCHandle.FromIntPtr(exceptionHandle);
                Exception inner = thrown.Target as Exception;
                thrown.Free();
                throw new TargetInvocationException(inner);
            }
            if (main.ReturnType == typeof(void))
                return Environment.ExitCode;
            return result;
        }
    }
}
