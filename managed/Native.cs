using System;
using System.Runtime.InteropServices;

namespace KIVLoader
{
    // Calls into native code: the C library for the shared configuration blocks, and the launcher
    // executable itself for the message box, so both sides show boxes the same way.
    internal static class Native
    {
        internal const int O_RDWR = 2;
        internal const int PROT_READ = 1;
        internal const int PROT_WRITE = 2;
        internal const int MAP_SHARED = 1;
        internal const int SEEK_END = 2;
        internal static readonly IntPtr MAP_FAILED = new IntPtr(-1);

        // The name as bytes (ASCII, zero-terminated): no string marshalling on the start-up path.
        [DllImport("libc", SetLastError = true)]
        internal static extern int shm_open(byte[] name, int oflag, uint mode);

        [DllImport("libc", SetLastError = true)]
        internal static extern long lseek(int fd, long offset, int whence);

        [DllImport("libc", SetLastError = true)]
        internal static extern IntPtr mmap(IntPtr addr, UIntPtr length, int prot, int flags, int fd,
                                           long offset);

        [DllImport("libc")]
        internal static extern int getpid();

        // Icon 16 is the error icon.
        [DllImport("__Internal", CharSet = CharSet.Unicode)]
        internal static extern void KivMessageBox(string text, string caption, int icon);

        // Opens the shared block `name` of this process (the launcher appends the process id) and
        // maps all of it. The descriptor and the view stay open for the life of the process.
        internal static IntPtr MapSharedBlock(string name)
        {
            string objectName = "/" + name + "." + Decimal(getpid());
            int fd = shm_open(Ascii(objectName), O_RDWR, 0);
            if (fd < 0)
                throw new System.IO.IOException("Unable to open shared block " + objectName +
                                                " (errno " + Decimal(Marshal.GetLastWin32Error()) + ")");
            long size = lseek(fd, 0, SEEK_END);
            if (size < 5)
                throw new System.IO.IOException("Shared block " + objectName + " is too short");
            IntPtr view = mmap(IntPtr.Zero, new UIntPtr((ulong)size), PROT_READ | PROT_WRITE,
                               MAP_SHARED, fd, 0);
            if (view == MAP_FAILED)
                throw new System.IO.IOException("Unable to map shared block " + objectName +
                                                " (errno " + Decimal(Marshal.GetLastWin32Error()) + ")");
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
