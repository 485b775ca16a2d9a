using System;
using System.Runtime.InteropServices;

namespace KIVLoader
{
    // The launcher's view of the domain manager. The GUID is shared with the native side.
    [ComVisible(true)]
    [Guid("6B1E2F0A-3C5D-4E7F-8A9B-0C1D2E3F4A5B")]
    [InterfaceType(ComInterfaceType.InterfaceIsDual)]
    public interface ILoaderManager
    {
        void Configure(bool isDebug, string ArchiveFileName);
        int Run(string AssemblyName, string TypeName, string[] Parameters);
    }
}
