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

        [DllImport("libc", SetLastError = true)]
        internal static extern int shm_open(string name, int oflag, uint mode);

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
            string objectName = "/" + name + "." + getpid();
            int fd = shm_open(objectName, O_RDWR, 0);
            if (fd < 0)
                throw new System.IO.IOException("Unable to open shared block " + objectName +
                                                " (errno " + Marshal.GetLastWin32Error() + ")");
            long size = lseek(fd, 0, SEEK_END);
            if (size < 5)
                throw new System.IO.IOException("Shared block " + objectName + " is too short");
            IntPtr view = mmap(IntPtr.Zero, new UIntPtr((ulong)size), PROT_READ | PROT_WRITE,
                               MAP_SHARED, fd, 0);
            if (view == MAP_FAILED)
                throw new System.IO.IOException("Unable to map shared block " + objectName +
                                                " (errno " + Marshal.GetLastWin32Error() + ")");
            return view;
        }
    }
}
