using System;
using System.Reflection;
using System.Runtime.InteropServices;

namespace KIVLoader
{
    // Calls into the launcher executable itself: the shared configuration blocks it published,
    // its message box, so both sides show boxes the same way, and the images its store served. Blittable arguments only on the
    // start-up path, so the calls need no marshalling.
    internal static class Native
    {
        [DllImport("__Internal", EntryPoint = "kiv_map_shared_block", SetLastError = true)]
        private static extern unsafe IntPtr MapBlock(byte* fixedName, out long size);

        // Icon 16 is the error icon.
        [DllImport("__Internal", CharSet = CharSet.Unicode)]
        internal static extern void KivMessageBox(string text, string caption, int icon);

        [DllImport("__Internal", EntryPoint = "kiv_served_image", CharSet = CharSet.Unicode)]
        private static extern int ServedImage(string location, out IntPtr data, out int length);

        [DllImport("__Internal", EntryPoint = "kiv_load_assembly", CharSet = CharSet.Unicode)]
        private static extern IntPtr LoadAssemblyHandle(string displayName);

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

        // Maps all of the shared block `name` of this process (the launcher published it under
        // the name with the process id appended). The view stays for the life of the process.
        internal static unsafe IntPtr MapSharedBlock(string name)
        {
            byte[] ascii = Ascii(name);
            long size;
            IntPtr view;
            fixed (byte* fixedName = ascii)
                view = MapBlock(fixedName, out size);
            if (view == IntPtr.Zero)
                throw new System.IO.IOException("Unable to open shared block " + name +
                                                " (errno " + Decimal(Marshal.GetLastWin32Error()) + ")");
            if (size < 5)
                throw new System.IO.IOException("Shared block " + name + " is too short");
            return view;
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

        // A zero-terminated copy of an ASCII text; other characters become '?'.
        private static byte[] Ascii(string text)
        {
            byte[] bytes = new byte[text.Length + 1];
            for (int i = 0; i < text.Length; i++)
                bytes[i] = text[i] < 0x80 ? (byte)text[i] : (byte)'?';
            return bytes;
        }
    }
}
