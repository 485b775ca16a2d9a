using System;
using System.Reflection;

namespace KIVLoader
{
    // Runs an application's entry point.
    internal static class EntryPoint
    {
        // The entry point's integer result; a void entry point gives the exit code the
        // application set. An exception escaping the entry point arrives wrapped in a
        // TargetInvocationException.
        internal static int Invoke(MethodInfo main, string[] parameters)
        {
            object result = main.Invoke(null, new object[] { parameters });
            if (main.ReturnType == typeof(void))
                return Environment.ExitCode;
            return Convert.ToInt32(result);
        }
    }
}
