using System;
using System.Reflection;
using System.Security;
using System.Security.Policy;

namespace KIVLoader
{
    // Marks every assembly that the launcher's store served (host context 42) with the loader's
    // evidence and the local computer's zone.
    public class KIVSecurityManager : HostSecurityManager
    {
        public KIVSecurityManager() : base()
        {
        }

        public override HostSecurityManagerOptions Flags
        {
            get
            {
                return HostSecurityManagerOptions.HostPolicyLevel |
                       HostSecurityManagerOptions.HostAssemblyEvidence;
            }
        }

        public override Evidence ProvideAssemblyEvidence(Assembly loadedAssembly, Evidence inputEvidence)
        {
            if (loadedAssembly.HostContext == (long)LoaderManager.ASSEMBLY_LOAD_CONTEXT)
            {
#pragma warning disable 612, 618
                inputEvidence.AddHost(new KIVEvidence());
                inputEvidence.AddHost(new Zone(SecurityZone.MyComputer));
#pragma warning restore 612, 618
            }
            return inputEvidence;
        }
    }

    // The marker that the launcher's host served an assembly.
    public class KIVEvidence
    {
        public KIVEvidence() : base()
        {
        }
    }
}
