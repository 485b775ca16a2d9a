using System.Text;

namespace Examples.Library
{
    public static class Greetings
    {
        public static string Format(string greeting, string[] args)
        {
            StringBuilder text = new StringBuilder(greeting);
            text.Append("\nArguments (").Append(args.Length).Append("):");
            for (int i = 0; i < args.Length; i++)
                text.Append("\n  [").Append(i).Append("] ").Append(args[i]);
            return text.ToString();
        }
    }
}
