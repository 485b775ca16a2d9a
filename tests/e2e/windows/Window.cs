// A WinForms program with a main window: a label, a list and a button that closes the window.
// scripts/test-windows.sh packs it with kivpack and runs it under Wine.
using System;
using System.Drawing;
using System.Windows.Forms;

namespace Served {
    class MainWindow : Form {
        MainWindow() {
            Text = "KIV WinForms";
            ClientSize = new Size(480, 320);
            var label = new Label { Text = "Hello from a packed WinForms program", AutoSize = true,
                                    Location = new Point(16, 16), ForeColor = Color.DarkBlue };
            var list = new ListBox { Location = new Point(16, 48), Size = new Size(300, 160) };
            list.Items.AddRange(new object[] { "red", "green", "blue", Environment.OSVersion.ToString() });
            var close = new Button { Text = "Close", Location = new Point(16, 224) };
            close.Click += (sender, e) => Close();
            Controls.AddRange(new Control[] { label, list, close });
        }

        [STAThread]
        static int Main() {
            Application.EnableVisualStyles();
            Application.Run(new MainWindow());
            return 4;
        }
    }
}
