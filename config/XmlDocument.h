// The XML document class: load, select with XPath 1.0, read, edit and save. Over pugixml. A DTD is
// kept as text and otherwise ignored: nothing outside the document is read, no default attribute
// is added, and a reference to any entity other than the five predefined ones (and character
// references) makes the document fail to load, so no entity is ever expanded.
//
// Failures raise ComError (platform/ComError.h) with a result code and a description; nothing is
// written to standard error. One thread at a time per document. Using a node that is absent (for
// example the root element of a document that failed to load) raises ComError with E_POINTER
// (0x80004003).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/Status.h"
#include "platform/Com.h"

namespace kiv {

class ComError;
class XmlDocument;

// A node of a document: an element, an attribute or the document itself. It does not own the node;
// the document does, and the node stays usable until the document loads again or is destroyed
// (also after it was removed from the tree). A default-constructed node is absent.
class XmlNode {
  public:
    XmlNode() = default;
    bool IsPresent() const { return m_node != nullptr; }
    explicit operator bool() const { return IsPresent(); }
    // Whether this is an element (only elements have attributes).
    bool IsElement() const;

    // The first node in document order that `xpath` selects relative to this node, or an absent
    // node. Uses the document's selection namespaces. Bad XPath: ComError.
    XmlNode SelectSingleNode(std::u16string_view xpath) const;
    // The text of the node (for an attribute, its value).
    std::u16string Text() const;
    void SetText(std::u16string_view text);
    // The node's name (an element's or attribute's qualified name).
    std::u16string NodeName() const;
    // The attribute `name` of this element, or an absent node.
    XmlNode GetAttribute(std::u16string_view name) const;
    // Sets the attribute: an existing one gets the new value, a new one comes after the others.
    void SetAttribute(std::u16string_view name, std::u16string_view value);
    // Appends `child` as the last child of this node, moving it from where it was. A child of
    // another document, an attribute, or a node that contains this one: ComError(E_INVALIDARG).
    void AppendChild(XmlNode child);
    // Removes `child` (with everything below it) from this node's children. The removed subtree
    // belongs to the document until it is freed with it; `child` may be appended again.
    // A node that is not a child of this one: ComError(E_INVALIDARG).
    void RemoveChild(XmlNode child);

  private:
    friend class XmlDocument;
    XmlNode(XmlDocument* document, void* node) : m_document(document), m_node(node) {}
    void* Require() const;  // the node, or ComError(E_POINTER)

    XmlDocument* m_document = nullptr;
    void* m_node = nullptr;  // the document's handle of the node (XmlDocument::State)
};

// `text` written as an attribute's value between double quotes, as the document serialises one:
// '<', '>', '&' and '"' as entities, carriage returns, line feeds and tabs as character references
// (a parser would fold them into blanks), every other byte as it is.
std::string XmlAttributeText(std::string_view text);

// The largest file XmlDocument::Load reads unless told otherwise: far above any security policy,
// configuration or MIME package.
inline constexpr std::uint64_t kMaxXmlFileSize = std::uint64_t{16} << 20;

class XmlDocument {
  public:
    // Creates an empty document. Fails only for a null `document` (E_POINTER).
    static HRESULT Create(std::unique_ptr<XmlDocument>* document);
    ~XmlDocument();
    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;

    // Loading is always synchronous here; kept so callers read as the steps they take.
    void SetAsync(bool async);
    // Whether whitespace-only text is kept by the next load (default: kept).
    void SetPreserveWhiteSpace(bool preserve);
    // "SelectionLanguage" ("XPath" only) and "SelectionNamespaces" ("xmlns:p='uri' ...").
    // Anything else: ComError(E_INVALIDARG). A prefixed name in an expression matches by namespace
    // URI and local name, whatever prefix the document uses; an unprefixed name matches only
    // elements in no namespace (XPath 1.0 has no default namespace). The attribute axis does not
    // hold namespace declarations.
    void SetProperty(std::u16string_view name, std::u16string_view value);

    // Parse UTF-16 text (an encoding named in the XML declaration has no effect) or a file.
    // Both answer whether a document was parsed; on failure the document has no root element, and
    // using that absent root raises ComError(E_POINTER) whose description says why the load
    // failed. Nothing outside the text or file is read: no DTD, no external entity, no network.
    // Like other malformed input, a reference to an entity that is not predefined, content outside
    // the root element or nesting deeper than 256 elements fails the load.
    bool LoadXml(std::u16string_view text);
    // The file is read as ReadRegularFile reads it: a file that is not a regular one (a FIFO, a
    // device) or holds more than `limit` bytes fails the load, its description saying why
    // ("Unable to read the file: Larger than the limit of 16777216 bytes").
    bool Load(const std::string& path, std::uint64_t limit = kMaxXmlFileSize);
    // Parses the bytes of a file as Load parses them.
    bool LoadBytes(const std::string& bytes);

    // Why the last load failed (the parser's reason, with the line and column where it stopped, or
    // why the file could not be read); empty after a load that succeeded. It does not name the
    // document: the caller's report does.
    const std::string& LoadError() const;
    // The root element, or an absent node when nothing was loaded.
    XmlNode DocumentElement();
    // A new element without namespace declaration or attributes, not yet in the tree.
    XmlNode CreateElement(std::u16string_view name);
    // The whole document serialised as text: an XML declaration without encoding, then the
    // content, indented by two spaces where an element holds no text of its own.
    std::u16string Xml() const;
    // Writes the whole document (UTF-8) to `path` in one step: after a failure the file is as it
    // was (see ReplaceFile in platform/FileSystem.h). A document without a root element is not
    // written. Failure: ComError with a description.
    void Save(const std::string& path) const;

  private:
    XmlDocument();
    // Parses `bytes` into the document; on failure leaves it empty with the reason.
    bool Parse(const std::string& bytes, bool forceUtf8);
    bool Fail(std::string error);
    friend class XmlNode;

  public:
    struct State;  // defined and used only by the implementation

  private:
    std::unique_ptr<State> m_state;
};

// What a step reports when the XML library fails while it works on `what` ("manifest",
// "app.config", "security.config") read from `name`: "COM Exception while parsing <what> (<name>)
// XML  <reason>". The reason the library gives (a parse error with its line and column) says what
// its code would, so the code is named only when there is no reason.
Status XmlFailure(const char* what, const std::string& name, const ComError& error);

// The one protected region of a step that works on XML: makes a document and runs `work` on it,
// answering what `work` answers. The failures are the step's reports: "Msxml2.DOMDocument" with
// the code when no document can be made, XmlFailure(what, name, ...) when the library fails
// (ComError), "Unknown Exception while parsing <what> (<name>) XML" for anything else thrown.
Status WithXmlDocument(const char* what, const std::string& name,
                       const std::function<Status(XmlDocument&)>& work);

}  // namespace kiv
