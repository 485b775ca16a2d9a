using System;
using System.Reflection;
using System.Security;
using System.Security.Policy;

namespace KIVLoader
{
    // Marks every assembly that the launcher's store served with the loader's evidence and the
    // local computer's zone. The runtime reports no host context (Assembly.HostContext is always
    // 0 here), so "served by the store" is asked of the launcher, which kept the bytes it served:
    // they also stand in for the file the runtime's Hash evidence would read at the assembly's
    // Location, which for a served assembly is no file.
    public class KIVSecurityManager : HostSecurityManager
    {
        // Hash keeps the image it hashes in this field and reads the file only while it is null.
        private static readonly FieldInfo HashData =
            typeof(Hash).GetField("data", BindingFlags.Instance | BindingFlags.NonPublic);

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
            byte[] image = Native.ServedImage(loadedAssembly);
            if (loadedAssembly.HostContext == (long)LoaderManager.ASSEMBLY_LOAD_CONTEXT || image != null)
            {
#pragma warning disable 612, 618
                inputEvidence.AddHost(new KIVEvidence());
                inputEvidence.AddHost(new Zone(SecurityZone.MyComputer));
#pragma warning restore 612, 618
            }
            if (image != null && HashData != null)
            {
                System.Collections.IEnumerator host = inputEvidence.GetHostEnumerator();
                while (host.MoveNext())
                {
                    Hash hash = host.Current as Hash;
                    if (hash != null)
                        HashData.SetValue(hash, image);
                }
            }
            return inputEvidence;
        }
    }

    // The marker that the launcher's host served an assembly. Serializable, as all evidence must
    // be: a new application domain receives a copy of its creator's evidence.
    [Serializable]
    public class KIVEvidence
    {
        public KIVEvidence() : base()
        {
        }
    }
}
