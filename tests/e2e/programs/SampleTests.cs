// Three NUnit 2.6 tests, one failing on purpose, for NUnit's console runner packed as it ships:
// DebianProgramsE2E runs them against mono on Linux, scripts/test-windows.sh under Wine.
using NUnit.Framework;

namespace Sample
{
    [TestFixture]
    public class MathTests
    {
        [Test] public void AddsNumbers() { Assert.AreEqual(4, 2 + 2); }
        [Test] public void ConcatsStrings() { Assert.AreEqual("ab", "a" + "b"); }
        [Test] public void FailsOnPurpose() { Assert.AreEqual(5, 2 + 2, "deliberate failure"); }
    }
}
