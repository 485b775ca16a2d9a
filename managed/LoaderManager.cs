using System;
using System.Globalization;
using System.IO;
using System.Reflection;
using System.Security;
using System.Text;

namespace KIVLoader
{
    // The default domain's manager: configures the domain from the launcher's shared blocks and
    // runs the application's entry point for the launcher.
    public class LoaderManager : AppDomainManager, ILoaderManager
    {
        // The host context the launcher's store gives every assembly it serves.
        public const int ASSEMBLY_LOAD_CONTEXT = 42;

        // The state belongs to the default domain, not to the instance the runtime creates. Set by
        // the first instance rather than a static constructor, whose run would cost the runtime a
        // compiled call of its own on every start.
        private static AppDomain ld;
        private static bool _isDebug;
        private static string _archiveFileName;

        public LoaderManager() : base()
        {
            if (ld != null)
                return;
            ld = AppDomain.CurrentDomain;
            ld.AssemblyResolve += KIVResolveHandler;
        }

        public static bool isDebug
        {
            get { return _isDebug; }
        }

        public static string ArchiveFileName
        {
            get { return _archiveFileName ?? string.Empty; }
        }

        public override HostSecurityManager HostSecurityManager
        {
            get { return new KIVSecurityManager(); }
        }

        // Kept lean: it runs on every start, before the application, and every first use of a
        // framework type here (streams, readers, culture-dependent formatting) is start-up time.
        // The runtime prepares a method with everything it names (types, fields, literals), run
        // or not: what only a failure needs lives in methods of its own, prepared when it happens.
        public override void InitializeNewDomain(AppDomainSetup appDomainInfo)
        {
            InitializationFlags = AppDomainManagerInitializationOptions.RegisterWithHost;
            try
            {
                // The application name, a line feed, the configuration file, each with the line
                // feeds and percent signs it holds written "%0A" and "%25". Without a line feed the
                // name is set and the rest fails.
                string configurationFile;
                string applicationName =
                    ReadLines(SharedBlock("KIVLoader|app.config.name"), out configurationFile);
                appDomainInfo.ApplicationName = Unescaped(applicationName);
                if (configurationFile == null)
                    throw NoConfigurationLine();
                appDomainInfo.ConfigurationFile = Unescaped(configurationFile);

                appDomainInfo.SetConfigurationBytes(SharedBlock("KIVLoader|app.config.content"));
            }
            catch (Exception e)
            {
                ReportInitializationFailure(e);
            }
        }

        private static Exception NoConfigurationLine()
        {
            return new IndexOutOfRangeException("The shared name block holds no configuration file line.");
        }

        private static void ReportInitializationFailure(Exception e)
        {
            Console.Write("#: InitializeNewDomain Exception: {0}\n", e);
            Console.Out.Flush();
        }

        // A copy of the payload of the shared block `name` (a 32-bit length N, then N bytes) that
        // the launcher published for this process.
        private static byte[] SharedBlock(string name)
        {
            int failure;
            int detail;
            byte[] payload = Launcher.SharedBlock(name, out failure, out detail);
            if (payload == null)
                throw SharedBlockFailure(name, failure, detail);
            return payload;
        }

        private static Exception SharedBlockFailure(string name, int failure, int detail)
        {
            if (failure == 3)
                return new IOException("Shared block of negative length " + detail.ToString(CultureInfo.InvariantCulture));
            if (failure == 2)
                return new IOException("Shared block " + name + " is too short");
            return new IOException("Unable to open shared block " + name + " (errno " + Native.Decimal(detail) + ")");
        }

        // The first line of the text in `bytes` and, in `second`, the second (up to a further
        // line feed, if any), or null when there is no line feed. The text reads as a reader
        // honouring byte-order marks reads it: UTF-8 unless a mark names another encoding. Plain
        // ASCII, what the launcher nearly always writes, reads the same in UTF-8 and is widened
        // directly: the encoders, and the framework's string searches, cost a good part of a
        // start.
        private static string ReadLines(byte[] bytes, out string second)
        {
            int n = bytes.Length;
            int end = -1;
            for (int i = 0; i < n; i++)
            {
                if (bytes[i] >= 0x80)
                    return ReadEncodedLines(bytes, out second);
                if (bytes[i] == (byte)'\n' && end < 0)
                    end = i;
            }
            if (end < 0)
            {
                second = null;
                return Widened(bytes, 0, n);
            }
            int next = end + 1;
            while (next < n && bytes[next] != (byte)'\n')
                next++;
            second = Widened(bytes, end + 1, next - end - 1);
            return Widened(bytes, 0, end);
        }

        // A field of the name block with "%0A" and "%25" turned back into the line feed and the
        // percent sign they stand for; any other '%' stays as it is.
        private static string Unescaped(string field)
        {
            return field.IndexOf('%') < 0 ? field : UnescapedPercents(field);
        }

        private static string UnescapedPercents(string field)
        {
            StringBuilder text = new StringBuilder(field.Length);
            for (int i = 0; i < field.Length; i++)
            {
                if (field[i] == '%' && i + 2 < field.Length)
                {
                    string code = field.Substring(i + 1, 2);
                    if (code == "0A" || code == "25")
                    {
                        text.Append(code == "0A" ? '\n' : '%');
                        i += 2;
                        continue;
                    }
                }
                text.Append(field[i]);
            }
            return text.ToString();
        }

        // `count` ASCII bytes from `start` on as a string.
        private static string Widened(byte[] bytes, int start, int count)
        {
            char[] chars = new char[count];
            for (int i = 0; i < count; i++)
                chars[i] = (char)bytes[start + i];
            return new string(chars);
        }

        private static string ReadEncodedLines(byte[] bytes, out string second)
        {
            string text = DecodeEncodedText(bytes);
            int end = text.IndexOf('\n');
            if (end < 0)
            {
                second = null;
                return text;
            }
            int next = text.IndexOf('\n', end + 1);
            second = next < 0 ? text.Substring(end + 1) : text.Substring(end + 1, next - end - 1);
            return text.Substring(0, end);
        }

        private static string DecodeEncodedText(byte[] bytes)
        {
            int n = bytes.Length;
            if (n >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
                return Encoding.UTF8.GetString(bytes, 3, n - 3);
            if (n >= 4 && bytes[0] == 0xFF && bytes[1] == 0xFE && bytes[2] == 0 && bytes[3] == 0)
                return new UTF32Encoding(false, false).GetString(bytes, 4, n - 4);
            if (n >= 4 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0xFE && bytes[3] == 0xFF)
                return new UTF32Encoding(true, false).GetString(bytes, 4, n - 4);
            if (n >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE)
                return Encoding.Unicode.GetString(bytes, 2, n - 2);
            if (n >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF)
                return Encoding.BigEndianUnicode.GetString(bytes, 2, n - 2);
            return Encoding.UTF8.GetString(bytes);
        }

        public void Configure(bool isDebug, string ArchiveFileName)
        {
            _isDebug = isDebug;
            _archiveFileName = ArchiveFileName;
        }

        public int Run(string AssemblyName, string TypeName, string[] Parameters)
        {
            Type type;
            try
            {
                Assembly assembly = Assembly.Load(AssemblyName);
                type = assembly.GetType(TypeName, true, true);
            }
            catch (Exception e)
            {
                return StartFailed(e);
            }
            try
            {
                return EntryPoint.Invoke(type, Parameters);
            }
            catch (TargetInvocationException e)
            {
                return ProgramFailed(e.InnerException ?? e);
            }
            catch (Exception e)
            {
                return StartFailed(e);
            }
        }

        // The program could not be started (its assembly, its type or its Main is not there): what
        // went wrong, without the frames of the loader that tried, why the loader did not serve
        // an assembly it names, and where to read more.
        private static int StartFailed(Exception e)
        {
            StringBuilder text = new StringBuilder();
            for (Exception each = e; each != null; each = each.InnerException)
                text.Append(each.GetType().FullName).Append(": ").Append(each.Message).Append('\n');
            AppendRefusals(text, e);
            text.Append(Native.DetailsHint());
            return Tools.ErrorExit("Run Exception executing entry point:\n{0}", text.ToString());
        }

        // An exception escaped the program's entry point: the program's own, as the runtime's
        // launcher shows it (the program's frames only), and why the loader did not serve an
        // assembly it names.
        private static int ProgramFailed(Exception e)
        {
            StringBuilder text = new StringBuilder(e.ToString()).Append('\n');
            if (AppendRefusals(text, e))
                text.Append(Native.DetailsHint());
            return Tools.ErrorExit("Run Exception executing entry point:\n{0}", text.ToString());
        }

        // A line for each assembly that an exception of the chain could not load and that the
        // loader refused to serve, saying why. Whether there was one.
        private static bool AppendRefusals(StringBuilder text, Exception e)
        {
            bool any = false;
            for (Exception each = e; each != null; each = each.InnerException)
            {
                string note = Native.RefusalOf(FileNameOf(each));
                if (note == null)
                    continue;
                text.Append(note).Append('\n');
                any = true;
            }
            return any;
        }

        // The simple name of the assembly an exception says it could not load, or null.
        private static string FileNameOf(Exception e)
        {
            string fileName = null;
            if (e is FileNotFoundException)
                fileName = ((FileNotFoundException)e).FileName;
            else if (e is FileLoadException)
                fileName = ((FileLoadException)e).FileName;
            else if (e is BadImageFormatException)
                fileName = ((BadImageFormatException)e).FileName;
            if (string.IsNullOrEmpty(fileName))
                return null;
            try
            {
                return new AssemblyName(fileName).Name;
            }
            catch (Exception)
            {
                return null;  // a path, not a display name
            }
        }

        // Completes a partial name (no version: 0.0.0.0, no culture: neutral, no key: empty) and
        // answers an assembly already loaded under exactly that name, else the one the launcher's
        // store serves under it (the runtime's own search already failed for the name asked for),
        // loaded without raising this event again. A name it cannot answer gets null, so that the
        // application's own handlers have their turn with the name the application asked for, and
        // a load that nobody answers fails for the caller as it would without this handler.
        private static Assembly KIVResolveHandler(object sender, ResolveEventArgs args)
        {
            AssemblyName name;
            try
            {
                name = new AssemblyName(args.Name);
            }
            catch (Exception)
            {
                return null;  // not a display name: nothing to complete
            }
            if (name.Version == null)
                name.Version = new Version(0, 0, 0, 0);
            if (name.CultureInfo == null)
                name.CultureInfo = CultureInfo.InvariantCulture;
            if (name.GetPublicKey() == null)
                name.SetPublicKey(new byte[0]);
            string fullName = name.FullName;

            foreach (Assembly loaded in ld.GetAssemblies())
            {
                if (string.Equals(loaded.FullName, fullName, StringComparison.Ordinal))
                    return loaded;
            }
            return Native.LoadAssembly(fullName);
        }
    }
}
