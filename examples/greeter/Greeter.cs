using System;
using System.Configuration;
using Examples.Library;

namespace Examples
{
    // A small application in two assemblies: it greets with a value from its configuration file,
    // lists its arguments and ends with an exit code of its own.
    class Greeter
    {
        static int Main(string[] args)
        {
            string greeting = ConfigurationManager.AppSettings["greeting"] ?? "(no greeting configured)";
            Console.WriteLine(Greetings.Format(greeting, args));
            int exitCode;
            if (!int.TryParse(ConfigurationManager.AppSettings["exitCode"], out exitCode))
                exitCode = 0;
            return exitCode;
        }
    }
}
