using System;
using System.Collections.Generic;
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

        // The state belongs to the default domain, not to the instance the runtime creates.
        private static AppDomain ld;
        private static bool _isDebug;
        private static string _archiveFileName;

        // Names being completed by KIVResolveHandler on this thread, so that a name that cannot be
        // loaded ends in a plain load failure instead of resolving itself again.
        [ThreadStatic]
        private static HashSet<string> _resolving;

        static LoaderManager()
        {
            ld = AppDomain.CurrentDomain;
            _isDebug = false;
            _archiveFileName = string.Empty;
            ld.AssemblyResolve += KIVResolveHandler;
        }

        public LoaderManager() : base()
        {
        }

        public static bool isDebug
        {
            get { return _isDebug; }
        }

        public static string ArchiveFileName
        {
            get { return _archiveFileName; }
        }

        public override HostSecurityManager HostSecurityManager
        {
            get { return new KIVSecurityManager(); }
        }

        public override void InitializeNewDomain(AppDomainSetup appDomainInfo)
        {
            InitializationFlags = AppDomainManagerInitializationOptions.RegisterWithHost;
            try
            {
                MemoryStream stream = new MemoryStream();

                CopySharedMemoryToStream(Native.MapSharedBlock("KIVLoader|app.config.name"), stream);
                string text = new StreamReader(stream, Encoding.UTF8, true).ReadToEnd();
                string[] lines = text.Split('\n');
                appDomainInfo.ApplicationName = lines[0];
                appDomainInfo.ConfigurationFile = lines[1];

                stream.Flush();
                stream.Position = 0;
                stream.SetLength(0);
                CopySharedMemoryToStream(Native.MapSharedBlock("KIVLoader|app.config.content"), stream);
                appDomainInfo.SetConfigurationBytes(stream.ToArray());
            }
            catch (Exception e)
            {
                Console.Write("#: InitializeNewDomain Exception: {0}\n", e);
                Console.Out.Flush();
            }
        }

        // A block is a 4-byte length N, then N bytes of payload.
        private static void CopySharedMemoryToStream(IntPtr nativePointer, Stream stream)
        {
            int length = System.Runtime.InteropServices.Marshal.ReadInt32(nativePointer);
            byte[] bytes = new byte[length];
            System.Runtime.InteropServices.Marshal.Copy(new IntPtr(nativePointer.ToInt64() + 4), bytes,
                                                        0, length);
            stream.Write(bytes, 0, length);
            stream.Position = 0;
        }

        public void Configure(bool isDebug, string ArchiveFileName)
        {
            _isDebug = isDebug;
            _archiveFileName = ArchiveFileName;
        }

        public int Run(string AssemblyName, string TypeName, string[] Parameters)
        {
            try
            {
                Assembly assembly = Assembly.Load(AssemblyName);
                Type type = assembly.GetType(TypeName, true, true);
                MethodInfo main = type.GetMethod("Main", BindingFlags.Static | BindingFlags.NonPublic,
                                                 null, new Type[] { typeof(string[]) }, null);
                if (main == null)
                    throw new MissingMethodException(type.FullName, "Main");
                return EntryPoint.Invoke(main, Parameters);
            }
            catch (Exception e)
            {
                return Tools.ErrorExit("Run Exception executing entry point:\n{0}\n{1}", e,
                                       e.InnerException);
            }
        }

        // Completes a partial name (no version: 0.0.0.0, no culture: neutral, no key: empty) and
        // answers an assembly already loaded under exactly that name, else loads it.
        private static Assembly KIVResolveHandler(object sender, ResolveEventArgs args)
        {
            AssemblyName name = new AssemblyName(args.Name);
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

            if (_resolving == null)
                _resolving = new HashSet<string>(StringComparer.Ordinal);
            if (!_resolving.Add(fullName))
                return null;
            try
            {
                return Assembly.Load(fullName);
            }
            finally
            {
                _resolving.Remove(fullName);
            }
        }
    }
}
