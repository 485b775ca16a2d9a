using System;
using System.Reflection;

namespace KIVLoader
{
    // Runs an application's entry point as the runtime runs a program's: through the launcher,
    // so that Assembly.GetEntryAssembly() is the application's start assembly.
    internal static class EntryPoint
    {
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
            int entered;
            int returnsValue;
            Exception escaped;
            int result = Launcher.ExecMain(type, parameters, out entered, out returnsValue, out escaped);
            if (entered == 0)
                throw NoMain(type);
            if (escaped != null)
                throw Escaped(escaped);
            if (returnsValue == 0)
                return Environment.ExitCode;
            return result;
        }

        // Failures live in methods of their own: the runtime prepares a method with all it names.
        private static Exception NoMain(Type type)
        {
            return new MissingMethodException(type.FullName, "Main");
        }

        private static Exception Escaped(Exception inner)
        {
            return new TargetInvocationException(inner);
        }
    }
}
