/*
 * Holds the default .NET machine policy as one compile-time XML text and writes it to disk where
 * no policy exists yet. DefaultMachinePolicy exposes the text without copying it, and
 * EnsureDefaultMachinePolicy passes that view to an exclusive file creation after making the
 * folders. LocatePolicyFile calls this before the policy is loaded, so a fresh runtime folder
 * already has a document to parse. UpdateSecurityPolicy then searches that document by element
 * path and group name, which ties the structure of the text to the queries in SecurityPolicy.cpp.
 */
#include "install/MachinePolicy.h"

#include <filesystem>
#include <system_error>

#include "platform/FileSystem.h"

namespace kiv {

namespace {

// Types are named as the 4.0 framework that the runtime reports itself as names them.
#define KIV_MSCORLIB "mscorlib, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089"
// These names are macros because the compiler joins only adjacent string literals; a constexpr
// variable could not be pasted into the middle of the policy text. Each one expands to an ordinary
// literal between two raw ones, so "System.Net.DnsPermission, " followed by this macro becomes a
// full assembly-qualified type name inside a single Description attribute.
#define KIV_SYSTEM "System, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089"
// Kept apart from KIV_SYSTEM because this assembly has a different name and a different public key
// token. Only the PrintingPermission entry uses it. All three macros are undefined again after the
// policy text, so they do not reach the functions below.
#define KIV_DRAWING \
    "System.Drawing, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b03f5f7f11d50a3a"

// The raw text must start with the XML declaration right after the opening parenthesis, since a
// declaration may not follow a line break or blanks. Each raw piece stops inside a Description
// attribute and the next begins with the quote that closes it. The class names used by
// permissions, code groups and conditions are the short names listed under SecurityClasses, and
// each PermissionSetName matches a set under NamedPermissionSets, so rename both ends together.
// Keep the path down to PolicyLevel, its version attribute and the group name All_Code: EditPolicy
// looks them up and fails without them. A default xmlns would also break its unprefixed XPath
// queries.
constexpr char kDefaultPolicy[] =
    R"(<?xml version="1.0" encoding="utf-8"?>
<configuration>
  <mscorlib>
    <security>
      <policy>
        <PolicyLevel version="1">
          <SecurityClasses>
            <SecurityClass Name="AllMembershipCondition" Description="System.Security.Policy.AllMembershipCondition, )" KIV_MSCORLIB
    R"("/>
            <SecurityClass Name="AspNetHostingPermission" Description="System.Web.AspNetHostingPermission, )" KIV_SYSTEM
    R"("/>
            <SecurityClass Name="DnsPermission" Description="System.Net.DnsPermission, )" KIV_SYSTEM
    R"("/>
            <SecurityClass Name="EnvironmentPermission" Description="System.Security.Permissions.EnvironmentPermission, )" KIV_MSCORLIB
    R"("/>
            <SecurityClass Name="EventLogPermission" Description="System.Diagnostics.EventLogPermission, )" KIV_SYSTEM
    R"("/>
            <SecurityClass Name="FileDialogPermission" Description="System.Security.Permissions.FileDialogPermission, )" KIV_MSCORLIB
    R"("/>
            <SecurityClass Name="FileIOPermission" Description="System.Security.Permissions.FileIOPermission, )" KIV_MSCORLIB
    R"("/>
            <SecurityClass Name="FileCodeGroup" Description="System.Security.Policy.FileCodeGroup, )" KIV_MSCORLIB
    R"("/>
            <SecurityClass Name="FirstMatchCodeGroup" Description="System.Security.Policy.FirstMatchCodeGroup, )" KIV_MSCORLIB
    R"("/>
            <SecurityClass Name="IsolatedStorageFilePermission" Description="System.Security.Permissions.IsolatedStorageFilePermission, )" KIV_MSCORLIB
    R"("/>
            <SecurityClass Name="NamedPermissionSet" Description="System.Security.NamedPermissionSet"/>
            <SecurityClass Name="NetCodeGroup" Description="System.Security.Policy.NetCodeGroup, )" KIV_MSCORLIB
    R"("/>
            <SecurityClass Name="PrintingPermission" Description="System.Drawing.Printing.PrintingPermission, )" KIV_DRAWING
    R"("/>
            <SecurityClass Name="ReflectionPermission" Description="System.Security.Permissions.ReflectionPermission, )" KIV_MSCORLIB
    R"("/>
            <SecurityClass Name="RegistryPermission" Description="System.Security.Permissions.RegistryPermission, )" KIV_MSCORLIB
    R"("/>
            <SecurityClass Name="SecurityPermission" Description="System.Security.Permissions.SecurityPermission, )" KIV_MSCORLIB
    R"("/>
            <SecurityClass Name="SocketPermission" Description="System.Net.SocketPermission, )" KIV_SYSTEM
    R"("/>
            <SecurityClass Name="StorePermission" Description="System.Security.Permissions.StorePermission, )" KIV_SYSTEM
    R"("/>
            <SecurityClass Name="StrongNameMembershipCondition" Description="System.Security.Policy.StrongNameMembershipCondition, )" KIV_MSCORLIB
    R"("/>
            <SecurityClass Name="UIPermission" Description="System.Security.Permissions.UIPermission, )" KIV_MSCORLIB
    R"("/>
            <SecurityClass Name="UnionCodeGroup" Description="System.Security.Policy.UnionCodeGroup, )" KIV_MSCORLIB
    R"("/>
            <SecurityClass Name="UrlMembershipCondition" Description="System.Security.Policy.UrlMembershipCondition, )" KIV_MSCORLIB
    R"("/>
            <SecurityClass Name="WebPermission" Description="System.Net.WebPermission, )" KIV_SYSTEM
    R"("/>
            <SecurityClass Name="ZoneMembershipCondition" Description="System.Security.Policy.ZoneMembershipCondition, )" KIV_MSCORLIB
    R"("/>
          </SecurityClasses>
          <NamedPermissionSets>
            <PermissionSet class="NamedPermissionSet" version="1" Unrestricted="true" Name="FullTrust" Description="Allows full access to all resources"/>
            <PermissionSet class="NamedPermissionSet" version="1" Name="SkipVerification" Description="Grants right to bypass the verification">
              <IPermission class="SecurityPermission" version="1" Flags="SkipVerification"/>
            </PermissionSet>
            <PermissionSet class="NamedPermissionSet" version="1" Name="Execution" Description="Permits execution">
              <IPermission class="SecurityPermission" version="1" Flags="Execution"/>
            </PermissionSet>
            <PermissionSet class="NamedPermissionSet" version="1" Name="Nothing" Description="Denies all resources, including the right to execute"/>
            <PermissionSet class="NamedPermissionSet" version="1" Name="LocalIntranet" Description="Default rights given to applications on the local intranet">
              <IPermission class="EnvironmentPermission" version="1" Read="USERNAME"/>
              <IPermission class="FileDialogPermission" version="1" Unrestricted="true"/>
              <IPermission class="IsolatedStorageFilePermission" version="1" Allowed="AssemblyIsolationByUser" UserQuota="9223372036854775807" Expiry="9223372036854775807" Permanent="True"/>
              <IPermission class="ReflectionPermission" version="1" Flags="ReflectionEmit, RestrictedMemberAccess"/>
              <IPermission class="SecurityPermission" version="1" Flags="Assertion, Execution, BindingRedirects"/>
              <IPermission class="UIPermission" version="1" Unrestricted="true"/>
              <IPermission class="DnsPermission" version="1" Unrestricted="true"/>
              <IPermission class="PrintingPermission" version="1" Level="DefaultPrinting"/>
            </PermissionSet>
            <PermissionSet class="NamedPermissionSet" version="1" Name="Internet" Description="Default rights given to internet applications">
              <IPermission class="FileDialogPermission" version="1" Access="Open"/>
              <IPermission class="IsolatedStorageFilePermission" version="1" Allowed="ApplicationIsolationByUser" UserQuota="1024000"/>
              <IPermission class="SecurityPermission" version="1" Flags="Execution"/>
              <IPermission class="UIPermission" version="1" Window="SafeTopLevelWindows" Clipboard="OwnClipboard"/>
              <IPermission class="PrintingPermission" version="1" Level="SafePrinting"/>
            </PermissionSet>
            <PermissionSet class="NamedPermissionSet" version="1" Name="Everything" Description="Allows unrestricted access to all resources covered by built-in permissions">
              <IPermission class="EnvironmentPermission" version="1" Unrestricted="true"/>
              <IPermission class="FileDialogPermission" version="1" Unrestricted="true"/>
              <IPermission class="FileIOPermission" version="1" Unrestricted="true"/>
              <IPermission class="IsolatedStorageFilePermission" version="1" Unrestricted="true"/>
              <IPermission class="ReflectionPermission" version="1" Unrestricted="true"/>
              <IPermission class="RegistryPermission" version="1" Unrestricted="true"/>
              <IPermission class="SecurityPermission" version="1" Flags="Assertion, UnmanagedCode, Execution, ControlThread, ControlEvidence, ControlPolicy, ControlAppDomain, SerializationFormatter, ControlDomainPolicy, ControlPrincipal, RemotingConfiguration, Infrastructure, BindingRedirects"/>
              <IPermission class="UIPermission" version="1" Unrestricted="true"/>
              <IPermission class="SocketPermission" version="1" Unrestricted="true"/>
              <IPermission class="WebPermission" version="1" Unrestricted="true"/>
              <IPermission class="DnsPermission" version="1" Unrestricted="true"/>
              <IPermission class="EventLogPermission" version="1" Unrestricted="true"/>
              <IPermission class="PrintingPermission" version="1" Unrestricted="true"/>
              <IPermission class="StorePermission" version="1" Unrestricted="true"/>
              <IPermission class="AspNetHostingPermission" version="1" Unrestricted="true"/>
            </PermissionSet>
          </NamedPermissionSets>
          <CodeGroup class="UnionCodeGroup" version="1" PermissionSetName="Nothing" Name="All_Code" Description="Code group grants no permissions and forms the root of the code group tree.">
            <IMembershipCondition class="AllMembershipCondition" version="1"/>
            <CodeGroup class="UnionCodeGroup" version="1" PermissionSetName="FullTrust" Name="My_Computer_Zone" Description="Code group grants full trust to all code originating on the local computer">
              <IMembershipCondition class="ZoneMembershipCondition" version="1" Zone="MyComputer"/>
              <CodeGroup class="UnionCodeGroup" version="1" PermissionSetName="FullTrust" Name="ECMA_Strong_Name" Description="Code group grants full trust to code signed with the ECMA strong name.">
                <IMembershipCondition class="StrongNameMembershipCondition" version="1" PublicKeyBlob="00000000000000000400000000000000"/>
              </CodeGroup>
            </CodeGroup>
            <CodeGroup class="UnionCodeGroup" version="1" PermissionSetName="LocalIntranet" Name="LocalIntranet_Zone" Description="Code group grants the intranet permission set to code from the intranet zone. This permission set grants intranet code the right to use isolated storage, full UI access, some capability to do reflection, and limited access to environment variables.">
              <IMembershipCondition class="ZoneMembershipCondition" version="1" Zone="Intranet"/>
              <CodeGroup class="NetCodeGroup" version="1" Name="Intranet_Same_Site_Access" Description="All intranet code gets the right to connect back to the site of its origin.">
                <IMembershipCondition class="AllMembershipCondition" version="1"/>
              </CodeGroup>
              <CodeGroup class="FileCodeGroup" version="1" Access="Read, PathDiscovery" Name="Intranet_Same_Directory_Access" Description="All intranet code gets the right to read from its install directory.">
                <IMembershipCondition class="AllMembershipCondition" version="1"/>
              </CodeGroup>
            </CodeGroup>
            <CodeGroup class="UnionCodeGroup" version="1" PermissionSetName="Internet" Name="Internet_Zone" Description="Code group grants code from the Internet zone the Internet permission set. This permission set grants Internet code the right to use isolated storage and limited UI access.">
              <IMembershipCondition class="ZoneMembershipCondition" version="1" Zone="Internet"/>
              <CodeGroup class="NetCodeGroup" version="1" Name="Internet_Same_Site_Access" Description="All Internet code gets the right to connect back to the site of its origin.">
                <IMembershipCondition class="AllMembershipCondition" version="1"/>
              </CodeGroup>
            </CodeGroup>
            <CodeGroup class="UnionCodeGroup" version="1" PermissionSetName="Nothing" Name="Restricted_Zone" Description="Code coming from a restricted zone does not receive any permissions.">
              <IMembershipCondition class="ZoneMembershipCondition" version="1" Zone="Untrusted"/>
            </CodeGroup>
            <CodeGroup class="UnionCodeGroup" version="1" PermissionSetName="Internet" Name="Trusted_Zone" Description="Code from a trusted zone is granted the Internet permission set. This permission set grants the right to use isolated storage and limited UI access.">
              <IMembershipCondition class="ZoneMembershipCondition" version="1" Zone="Trusted"/>
              <CodeGroup class="NetCodeGroup" version="1" Name="Trusted_Same_Site_Access" Description="Allow code to connect back to the site from which it was downloaded.">
                <IMembershipCondition class="AllMembershipCondition" version="1"/>
              </CodeGroup>
            </CodeGroup>
          </CodeGroup>
          <FullTrustAssemblies>
            <IMembershipCondition class="StrongNameMembershipCondition" version="1" PublicKeyBlob="00000000000000000400000000000000" Name="mscorlib.resources" AssemblyVersion="Version=4.0.0.0"/>
            <IMembershipCondition class="StrongNameMembershipCondition" version="1" PublicKeyBlob="00000000000000000400000000000000" Name="System" AssemblyVersion="Version=4.0.0.0"/>
            <IMembershipCondition class="StrongNameMembershipCondition" version="1" PublicKeyBlob="00000000000000000400000000000000" Name="System.resources" AssemblyVersion="Version=4.0.0.0"/>
          </FullTrustAssemblies>
        </PolicyLevel>
      </policy>
    </security>
  </mscorlib>
</configuration>
)";

#undef KIV_MSCORLIB
#undef KIV_SYSTEM
#undef KIV_DRAWING

}  // namespace

// The view points into a constant array with static storage, so it stays valid for the whole run
// and callers need not copy or free anything. It covers the complete document including the final
// line break, and its bytes go to the file unchanged. The declaration promises UTF-8, so text
// added to the policy must be encoded that way; the present text is plain ASCII.
std::string_view DefaultMachinePolicy() {
    // One is taken off because sizeof counts the terminating zero, which would otherwise end up in
    // the file, where XML does not permit it. This works only while kDefaultPolicy is an array. As
    // a pointer of 8 bytes it would still compile, but the view would hold just 7 characters,
    // "<?xml v".
    return {kDefaultPolicy, sizeof kDefaultPolicy - 1};
}

// Works in three steps: leave if something is at the path, make the parent folders, then create
// the file exclusively. The early check merely saves work in the usual case; the exclusive
// creation is what protects a policy that appears in between. LocatePolicyFile ignores the answer,
// because a file that could not be written makes the later load fail and is reported there.
bool EnsureDefaultMachinePolicy(const std::string& path) {
    // Passing this object selects the overloads that report system errors through it instead of
    // throwing. Its value is never read: a failed query or folder creation leads on to
    // CreateNewFile, whose result decides the answer. Without it, an unreadable folder could raise
    // an exception out of LocatePolicyFile, which UpdateSecurityPolicy calls outside its try
    // block.
    std::error_code error;
    // The link itself is examined, not its target, so a symbolic link counts as present even when
    // it leads nowhere, and the default is not written over an administrator's link. A query that
    // fails without learning any file type counts as absent, and the creation below then settles
    // the matter.
    if (std::filesystem::exists(std::filesystem::symlink_status(path, error)))
        return true;
    // For "/rt/v4.0.1/CONFIG/security.config" this is "/rt/v4.0.1/CONFIG", and the call below
    // makes every missing level of it. For a bare file name it is empty, meaning the current
    // folder.
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    // An empty path is skipped because there is nothing to create and the call would only report
    // an error. Folders that already exist are no error, so repeated runs pass through here
    // unchanged. If a level cannot be made, the file creation that follows has no folder to write
    // into and fails.
    if (!folder.empty())
        std::filesystem::create_directories(folder, error);
    // Creation is exclusive: a file that another process put here after the check above gives
    // Exists and keeps its content. The mode is octal, so the leading zero matters; it asks for
    // read and write for the owner and read for everyone else, which lets other users' processes
    // read the machine-wide policy but not change it.
    const NewFileResult result = CreateNewFile(path, DefaultMachinePolicy(), 0644);
    // Created and Exists both count as success, since either way a policy file is in place. If two
    // loaders start together on a fresh folder, one gets Created and the other Exists, and both
    // answer true. Comparing with Created instead would make the slower one report a failure.
    return result != NewFileResult::Failed;
}

}  // namespace kiv
