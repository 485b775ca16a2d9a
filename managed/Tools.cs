using System;

namespace KIVLoader
{
    internal static class Tools
    {
        // Reports a failure of the managed side: on the console in debug mode, else in the message
        // box "Managed Error". Always answers 1, the exit code of a failed run.
        internal static int ErrorExit(string Message, params object[] Values)
        {
            string text = string.Format(Message, Values);
            if (LoaderManager.isDebug)
            {
                Console.WriteLine("#Error:" + text);
                Console.Out.Flush();
            }
            else
            {
                Native.KivMessageBox(text, "Managed Error", 16);
            }
            return 1;
        }
    }
}
