using System;
using System.Reflection;
using System.Runtime.InteropServices;

namespace KIVLoader
{
    // Calls into the launcher executable itself off the start-up path (see Launcher for those
    // on it): its message box, so both sides show boxes the same way, the images its store
    // served and the assemblies it loads for the resolve handler.
    internal static class Native
    {
        // Icon 16 is the error icon.
        [DllImport("__Internal", CharSet = CharSet.Unicode)]
        internal static extern void KivMessageBox(string text, string caption, int icon);

        [DllImport("__Internal", EntryPoint = "kiv_served_image", CharSet = CharSet.Unicode)]
        private static extern int ServedImage(string location, out IntPtr data, out int length);

        [DllImport("__Internal", EntryPoint = "kiv_load_assembly", CharSet = CharSet.Unicode)]
        private static extern IntPtr LoadAssemblyHandle(string displayName);

        [DllImport("__Internal", EntryPoint = "kiv_refusal_note", CharSet = CharSet.Unicode)]
        private static extern IntPtr RefusalNote(string simpleName);

        [DllImport("__Internal", EntryPoint = "kiv_details_hint", CharSet = CharSet.Unicode)]
        private static extern IntPtr DetailsHintText();

        // Why the launcher's store did not serve the assembly `simpleName` (a damaged entry, one
        // too large, one that holds another identity), or null when it did not refuse it.
        internal static string RefusalOf(string simpleName)
        {
            if (simpleName == null)
                return null;
            IntPtr note = RefusalNote(simpleName);
            return note == IntPtr.Zero ? null : Marshal.PtrToStringUni(note);
        }

        // The line that says where to read more about a failed launch of this archive.
        internal static string DetailsHint()
        {
            return Marshal.PtrToStringUni(DetailsHintText());
        }

        // A copy of the bytes the launcher served as `assembly`'s image, or null when the
        // launcher's store did not serve it (the runtime found it on its own).
        internal static byte[] ServedImage(Assembly assembly)
        {
            IntPtr data;
            int length;
            string location = assembly.Location;
            if (string.IsNullOrEmpty(location) || ServedImage(location, out data, out length) == 0)
                return null;
            byte[] bytes = new byte[length];
            Marshal.Copy(data, bytes, 0, length);
            return bytes;
        }

        // The assembly `displayName` as the launcher's store serves it, loaded without raising
        // AssemblyResolve; null when the store does not serve it.
        internal static Assembly LoadAssembly(string displayName)
        {
            IntPtr handle = LoadAssemblyHandle(displayName);
            if (handle == IntPtr.Zero)
                return null;
            GCHandle loaded = GCHandle.FromIntPtr(handle);
            Assembly assembly = loaded.Target as Assembly;
            loaded.Free();
            return assembly;
        }

        // Digits of a number without the culture machinery that int.ToString() starts up.
        internal static string Decimal(int value)
        {
            if (value == 0)
                return "0";
            char[] digits = new char[11];
            int at = digits.Length;
            bool negative = value < 0;
            long rest = negative ? -(long)value : value;
            while (rest > 0)
            {
                digits[--at] = (char)('0' + (int)(rest % 10));
                rest /= 10;
            }
            if (negative)
                digits[--at] = '-';
            return new string(digits, at, digits.Length - at);
        }
    }
}
