// Three NUnit 2.6 tests, one failing on purpose: scripts/test-windows.sh runs them with NUnit's
// console runner under Wine and on Linux.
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
